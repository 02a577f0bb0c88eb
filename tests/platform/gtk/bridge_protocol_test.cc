/*
 * Runs tables of sample calls through the bridge's decoding and checks the exact refusal or
 * decoded value. decode_call judges kind, name, size and arguments in one go, while
 * decode_call_head and parse_arguments split that work so the JSON can be read later. The
 * in-flight budget and the origin comparison are tested on their own, with no window or page
 * needed. Refusals are compared with the named error constants, so a new wording needs no change
 * here, but a different choice of error does.
 */
#include "platform/gtk/bridge_protocol.hpp"

#include <string>

#include <gtest/gtest.h>

namespace palvony::platform::gtk::bridge {
namespace {

// Each row is wrong in one way, so the expected error cannot come from another check. The kind is
// compared exactly ("Invoke" is refused), text after the first JSON value counts as bad JSON, and
// so does a string that is not UTF-8.
TEST(DecodeCall, RefusesWhatIsNotACall) {
  struct Case {
    const char* kind;
    std::string name;
    std::string arguments;
    std::string_view error;
  };
  const Case cases[] = {
      {"call", "desktop_info", "{}", kMalformedCall},
      {"", "desktop_info", "{}", kMalformedCall},
      {"Invoke", "desktop_info", "{}", kMalformedCall},
      {"invoke", std::string(kMaximumNameBytes + 1, 'a'), "{}", kNameTooLong},
      {"invoke", "desktop_info", "[]", kArgumentsNotObject},
      {"invoke", "desktop_info", "5", kArgumentsNotObject},
      {"invoke", "desktop_info", "\"text\"", kArgumentsNotObject},
      {"invoke", "desktop_info", "true", kArgumentsNotObject},
      {"invoke", "desktop_info", "{", kArgumentsNotJson},
      {"invoke", "desktop_info", "{} {}", kArgumentsNotJson},
      {"invoke", "desktop_info", "{\"a\":\"\xff\"}", kArgumentsNotJson},
      {"invoke", "desktop_info", "{\"a\":\"" + std::string(kMaximumArgumentBytes, 'x') + "\"}", kArgumentsTooLarge},
  };
  for (const auto& c : cases) {
    // One row's name and another's arguments run past the limits, so the trace shows just their
    // first 20 characters.
    SCOPED_TRACE(std::string(c.kind) + " " + c.name.substr(0, 20) + " " + c.arguments.substr(0, 20));
    const auto call = decode_call("https://palvony.app", c.kind, c.name, c.arguments);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(), c.error);
  }
}

TEST(DecodeCall, AcceptsCalls) {
  struct Case {
    const char* kind;
    const char* arguments;
    CallKind expected_kind;
    // dump() writes an object's keys in sorted order, so the first row goes in as title, n and is
    // expected back as n, title.
    const char* expected_arguments;
  };
  constexpr Case cases[] = {
      {"invoke", "{\"title\":\"Salut\",\"n\":[1,2.5,null]}", CallKind::Invoke, R"({"n":[1,2.5,null],"title":"Salut"})"},
      {"invoke", "  {}  ", CallKind::Invoke, "{}"},
      {"invoke", "null", CallKind::Invoke, "{}"},
      {"invoke", "", CallKind::Invoke, "{}"},
      {"listen", "", CallKind::Listen, "{}"},
      {"unlisten", "", CallKind::Unlisten, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.arguments);
    const auto call = decode_call("palvony://localhost", c.kind, "desktop_notify", c.arguments);
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->kind, c.expected_kind);
    EXPECT_EQ(call->name, "desktop_notify");
    EXPECT_EQ(call->document_origin, "palvony://localhost");
    EXPECT_EQ(call->arguments.dump(), c.expected_arguments);
  }
  // Exactly at the limit still crosses.
  const std::string padding(kMaximumArgumentBytes - 8, 'x');
  // The text around the padding takes 6 bytes before it and 2 after it, which is the 8 subtracted
  // above, so the arguments are exactly kMaximumArgumentBytes long.
  const auto largest = decode_call("https://palvony.app", "invoke", "x", "{\"a\":\"" + padding + "\"}");
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->arguments["a"].get<std::string>().size(), padding.size());
}

TEST(DecodeCallHead, JudgesTheShapeWithoutReadingTheArguments) {
  // Not JSON, but the head is judged on its size alone; the parse comes later, maybe elsewhere.
  const auto head = decode_call_head("https://palvony.app", "invoke", "desktop_info", "{not json");
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->name, "desktop_info");
  EXPECT_EQ(head->document_origin, "https://palvony.app");
  // The head does not carry the raw text: its arguments are an empty object, and the text has to
  // go through parse_arguments separately.
  EXPECT_EQ(head->arguments.dump(), "{}");
  const std::string too_large(kMaximumArgumentBytes + 1, ' ');
  EXPECT_EQ(decode_call_head("https://palvony.app", "invoke", "desktop_info", too_large).error(), kArgumentsTooLarge);
  EXPECT_EQ(decode_call_head("https://palvony.app", "call", "desktop_info", "{}").error(), kMalformedCall);

  // The second half of the split has to refuse with the same errors as decode_call, and to read
  // empty text and null as an empty object too.
  EXPECT_EQ(parse_arguments("{not json").error(), kArgumentsNotJson);
  EXPECT_EQ(parse_arguments("[1]").error(), kArgumentsNotObject);
  EXPECT_EQ(parse_arguments("").value().dump(), "{}");
  EXPECT_EQ(parse_arguments("null").value().dump(), "{}");
  EXPECT_EQ(parse_arguments(R"({"b":1,"a":"x"})").value().dump(), R"({"a":"x","b":1})");
}

TEST(InFlightBudget, RefusesACallThatWouldPassEitherBound) {
  // A budget of 3 calls and 100 bytes; each step admits (+) or releases (-) a call of `bytes`.
  struct Step {
    char action;
    std::size_t bytes;
    // Rows with '-' leave this unread, as there is no answer to compare.
    bool admitted;  // for '+'
    std::size_t calls_after;
    std::size_t bytes_after;
  };
  // A refused step leaves the counts as they were: 60 + 41 = 101 stays at 1 call and 60 bytes. The
  // releases hand back the sizes admitted earlier (60, 40, 0, 60), which is what brings both
  // counts back to 0.
  constexpr Step steps[] = {
      {'+', 60, true, 1, 60},    {'+', 41, false, 1, 60},  // 101 bytes would pass the bound
      {'+', 40, true, 2, 100},   {'+', 0, true, 3, 100},   // exactly at the bound still fits
      {'+', 0, false, 3, 100},                             // a fourth call, however small, does not
      {'-', 60, false, 2, 40},   {'+', 61, false, 2, 40},  {'+', 60, true, 3, 100},
      {'-', 40, false, 2, 60},   {'-', 0, false, 1, 60},   {'-', 60, false, 0, 0},
      {'+', 101, false, 0, 0},   {'+', 100, true, 1, 100},
  };
  InFlightBudget budget(3, 100);
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    if (step.action == '+') {
      EXPECT_EQ(budget.admit(step.bytes), step.admitted);
    } else {
      budget.release(step.bytes);
    }
    EXPECT_EQ(budget.calls(), step.calls_after);
    EXPECT_EQ(budget.bytes(), step.bytes_after);
  }
}

// The first column is the caller's origin, the second a full address of which scheme, host and
// port count. Host case and the default port 443 make no difference. Opaque origins match nothing,
// not even the same text, as the about:blank row shows.
TEST(SameOrigin, ComparesTheCallerWithTheWindowsPage) {
  struct Case {
    const char* document;
    const char* window;
    bool same;
  };
  constexpr Case cases[] = {
      {"https://palvony.app", "https://palvony.app/app/channels?x#y", true},
      {"https://palvony.app", "https://PALVONY.app:443/", true},
      {"palvony://localhost", "palvony://localhost/overlay.html", true},
      {"https://palvony.app", "https://www.palvony.app/", false},
      {"https://palvony.app", "https://palvony.app:8443/", false},
      {"https://palvony.app", "http://palvony.app/", false},
      {"https://accounts.google.com", "https://palvony.app/", false},
      {"palvony://localhost", "https://palvony.app/", false},
      {"null", "about:blank", false},
      {"null", "https://palvony.app/", false},
      {"about:blank", "about:blank", false},
      {"data:text/html,x", "data:text/html,x", false},
      {"", "https://palvony.app/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " / " + c.window);
    EXPECT_EQ(same_origin(c.document, c.window), c.same);
  }
}

}  // namespace
}  // namespace palvony::platform::gtk::bridge
