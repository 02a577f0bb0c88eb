// Decodes a preferences.json with the program's own reader: prints the record as the program
// would write it and exits 0, or exits 1 when the file does not load.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "preferences/preferences_json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto record = palvony::preferences::decode_preferences(text);
  if (!record) {
    std::fprintf(stderr, "does not load: %s\n", record.error().c_str());
    return 1;
  }
  std::printf("%s\n", palvony::preferences::encode_preferences(*record).value().c_str());
  return 0;
}
