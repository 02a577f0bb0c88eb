/*
 * Feeds byte streams to the framer piece by piece, checks which messages come out and when one is
 * refused for its size, and checks the NUL that framing adds.
 */
#include "platform/chromium/devtools_framer.hpp"

#include <gtest/gtest.h>

namespace palvony::platform::chromium {
namespace {

using Messages = std::vector<std::string>;

TEST(DevToolsFramer, SplitsAtEveryNulAndKeepsWhatIsIncomplete) {
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    Messages expected;
  };
  using namespace std::string_view_literals;
  // Pieces holding a NUL need the sv suffix: a plain literal would become a view ending at its
  // first NUL.
  const Case cases[] = {
      {"one whole", {"{\"id\":1}\0"sv}, {"{\"id\":1}"}},
      {"two in one read", {"{\"a\":1}\0{\"b\":2}\0"sv}, {"{\"a\":1}", "{\"b\":2}"}},
      {"split across reads", {"{\"a\"", ":1}", "\0{\"b\":2"sv, "}\0"sv}, {"{\"a\":1}", "{\"b\":2}"}},
      {"empty message between", {"x\0\0y\0"sv}, {"x", "", "y"}},
      {"nothing complete", {"{\"a\":", "1}"}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    DevToolsFramer framer;
    Messages all;
    for (auto piece : test.pieces) {
      // In the split case the first two pieces complete nothing; the third's leading NUL ends
      // {"a":1}, and its tail waits for the fourth.
      auto messages = framer.feed(piece);
      ASSERT_TRUE(messages);
      all.insert(all.end(), messages->begin(), messages->end());
    }
    EXPECT_EQ(all, test.expected);
  }
}

TEST(DevToolsFramer, RefusesForGoodAMessageLargerThanItsLimit) {
  DevToolsFramer framer(8);
  EXPECT_EQ(*framer.feed(std::string_view("12345678\0", 9)), Messages{"12345678"});
  EXPECT_TRUE(framer.feed("1234"));
  // Four bytes held plus these five make nine, over the limit of 8, so the refusal comes before
  // any NUL; exactly eight passed above, the NUL not counted.
  const auto grown = framer.feed("56789");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "a DevTools message is larger than the shell accepts");
  // The stream has lost its place: nothing after it can be trusted.
  EXPECT_FALSE(framer.feed(std::string_view("ok\0", 3)));
}

TEST(DevToolsFramer, FramesAMessageWithItsNul) {
  // The explicit length 3 keeps the NUL in the expected string.
  EXPECT_EQ(frame_message("{}"), std::string("{}\0", 3));
}

}  // namespace
}  // namespace palvony::platform::chromium
