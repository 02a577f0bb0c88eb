// Where the shell finds its web-process extension: web-extensions/ beside the executable (the
// build tree's programs), else the installed folder, given relative to the executable's folder so
// that any installation prefix works.
//
//   auto folder = web_extension_folder(executable_directory(), "../lib/palvony/web-extensions",
//                                      "libpalvony_web_extension.so");
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace palvony::platform::gtk {

// The first of the two folders that holds `file`, or none.
std::optional<std::filesystem::path> web_extension_folder(const std::filesystem::path& executable_directory,
                                                          const std::filesystem::path& installed_relative,
                                                          std::string_view file);

// The same for a file that the build tree keeps in `beside` (the shell's web module: beside the
// executable itself).
std::optional<std::filesystem::path> folder_holding(const std::filesystem::path& beside,
                                                    const std::filesystem::path& executable_directory,
                                                    const std::filesystem::path& installed_relative,
                                                    std::string_view file);

}  // namespace palvony::platform::gtk
