/*
 * Asks a small set of in-memory pages for addresses and checks the status, body and content policy
 * that come back. A page that holds the style nonce placeholder gets the nonce of that answer both
 * in its text and in the policy's style-src, and the two have to agree. The policy rewriting, the
 * nonce source and the address test are also checked on their own, without a web view.
 */
#include "platform/gtk/local_pages.hpp"

#include <gtest/gtest.h>

namespace palvony::platform::gtk {
namespace {

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// overlay.html holds the placeholder twice, so a replacement that stops at the first one is
// noticed.
LocalPages sample_pages() {
  return LocalPages({{"index.html", {"text/html; charset=utf-8", "<p>index</p>"}},
                     {"overlay.html", {"text/html; charset=utf-8",
                                       "<style nonce=\"{{PALVONY_STYLE_NONCE}}\"></style>"
                                       "<i nonce=\"{{PALVONY_STYLE_NONCE}}\"></i>"}},
                     {"overlay.js", {"text/javascript; charset=utf-8", "run();"}}},
                    kPolicy);
}

// Query and fragment are ignored and an empty path means index.html; the host ignores case but the
// file name does not. A port, another host or another scheme gives 404 even when the file name
// exists.
TEST(LocalPages, AnswersByAddress) {
  struct Case {
    const char* address;
    int status;
    const char* body;
  };
  constexpr Case cases[] = {
      {"palvony://localhost", 200, "<p>index</p>"},
      {"palvony://localhost/", 200, "<p>index</p>"},
      {"palvony://localhost/index.html", 200, "<p>index</p>"},
      {"palvony://LOCALHOST/index.html?retry=1#top", 200, "<p>index</p>"},
      {"palvony://localhost/?target=x", 200, "<p>index</p>"},
      {"palvony://localhost/overlay.js", 200, "run();"},
      {"palvony://localhost/missing.html", 404, "Not found\n"},
      {"palvony://localhost/Overlay.js", 404, "Not found\n"},
      {"palvony://localhost/sub/overlay.js", 404, "Not found\n"},
      {"palvony://localhost/../overlay.js", 404, "Not found\n"},
      {"palvony://elsewhere/index.html", 404, "Not found\n"},
      {"palvony://localhost:8080/index.html", 404, "Not found\n"},
      {"https://localhost/index.html", 404, "Not found\n"},
      {"", 404, "Not found\n"},
  };
  const auto pages = sample_pages();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto response = pages.respond(c.address, "N0NCE");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // Every answer carries the policy, the refusals included.
    EXPECT_EQ(response.content_policy, kPolicy);
  }
}

TEST(LocalPages, FillsTheStyleNonceAndAddsItToThePolicy) {
  // The pages object is gone at the end of this statement, so the response must own its text. The
  // nonce contains +, / and = to show that they go in unescaped.
  const auto response = sample_pages().respond("palvony://localhost/overlay.html", "abc+/=");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(response.body, "<style nonce=\"abc+/=\"></style><i nonce=\"abc+/=\"></i>");
  EXPECT_EQ(response.content_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-abc+/='");
}

TEST(LocalPages, PolicyWithStyleNonce) {
  struct Case {
    const char* policy;
    const char* expected;
  };
  // Without a style-src, a new one starts from the default-src sources, because it replaces them
  // for styles. 'none' is left out, as it has no meaning beside another source.
  constexpr Case cases[] = {
      {"style-src 'self'", "style-src 'self' 'nonce-N'"},
      {"default-src 'self';style-src 'self' ; img-src data:",
       "default-src 'self'; style-src 'self' 'nonce-N'; img-src data:"},
      {"default-src 'self' https://cdn; img-src data:", "default-src 'self' https://cdn; img-src data:; "
                                                        "style-src 'self' https://cdn 'nonce-N'"},
      {"default-src 'none'", "default-src 'none'; style-src 'nonce-N'"},
      {"", "style-src 'nonce-N'"},
      // style-src-elem is its own directive; style-src is what the nonce joins.
      {"style-src-elem 'self'; style-src 'self'", "style-src-elem 'self'; style-src 'self' 'nonce-N'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(policy_with_style_nonce(c.policy, "N"), c.expected);
  }
}

TEST(LocalPages, NoncesAreFreshBase64Of128Bits) {
  const auto first = LocalPages::new_nonce();
  const auto second = LocalPages::new_nonce();
  // 16 bytes are five groups of three, giving 20 characters, and one byte left over, giving 2 more
  // and the padding: 24 in all.
  EXPECT_EQ(first.size(), 24u);
  EXPECT_EQ(first.substr(22), "==");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

// The host is compared whole, so localhost.evil does not pass as localhost, and a port makes the
// address foreign.
TEST(LocalPages, LocalAddresses) {
  struct Case {
    const char* address;
    bool local;
  };
  constexpr Case cases[] = {
      {"palvony://localhost/index.html", true},
      {"palvony://localhost", true},
      {"PALVONY://LocalHost/overlay.html", true},
      {"palvony://localhost:1/index.html", false},
      {"palvony://localhost.evil/index.html", false},
      {"palvony://evil/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(LocalPages::is_local(c.address), c.local);
  }
  EXPECT_EQ(LocalPages::address_of("overlay.html"), "palvony://localhost/overlay.html");
}

}  // namespace
}  // namespace palvony::platform::gtk
