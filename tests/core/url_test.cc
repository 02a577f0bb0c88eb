#include "core/url.hpp"

#include <gtest/gtest.h>

namespace palvony::core {
namespace {

struct UrlCase {
  const char* address;
  bool parses;
  const char* scheme;
  const char* host;  // nullptr: no host
  int port;          // -1: no explicit port
  const char* origin;
};

TEST(ParseUrl, Table) {
  constexpr UrlCase cases[] = {
      {"https://palvony.app", true, "https", "palvony.app", -1, "https://palvony.app"},
      {"HTTPS://WWW.Palvony.APP/path?q#f", true, "https", "www.palvony.app", -1, "https://www.palvony.app"},
      {"https://palvony.app:443/", true, "https", "palvony.app", -1, "https://palvony.app"},
      {"https://palvony.app:0443/", true, "https", "palvony.app", -1, "https://palvony.app"},
      {"https://palvony.app:8443/", true, "https", "palvony.app", 8443, "https://palvony.app:8443"},
      {"http://palvony.app:443/", true, "http", "palvony.app", 443, "http://palvony.app:443"},
      {"https://user:pw@palvony.app/", true, "https", "palvony.app", -1, "https://palvony.app"},
      {"https://[::1]:8443/x", true, "https", "[::1]", 8443, "https://[::1]:8443"},
      {"https://palvony.app:/x", true, "https", "palvony.app", -1, "https://palvony.app"},
      {"about:blank", true, "about", nullptr, -1, "null"},
      {"mailto:someone@palvony.app", true, "mailto", nullptr, -1, "null"},
      {"palvony://localhost/index.html", true, "palvony", "localhost", -1, "palvony://localhost"},
      {"https://", false, "", nullptr, -1, ""},
      {"https:palvony.app", false, "", nullptr, -1, ""},
      {"https://palvony.app:99999/", false, "", nullptr, -1, ""},
      {"https://palvony.app:12a/", false, "", nullptr, -1, ""},
      {"https://pal vony.app/", false, "", nullptr, -1, ""},
      {"no scheme here", false, "", nullptr, -1, ""},
      {"", false, "", nullptr, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto url = parse_url(c.address);
    ASSERT_EQ(url.has_value(), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    if (c.host == nullptr) {
      EXPECT_FALSE(url->host.has_value());
    } else {
      ASSERT_TRUE(url->host.has_value());
      EXPECT_EQ(*url->host, c.host);
    }
    EXPECT_EQ(url->port ? int(*url->port) : -1, c.port);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(SameAddress, MatchesAnEnginesFormOfTheAddressAskedFor) {
  struct Case {
    const char* seen;
    const char* asked;
    bool same;
  };
  constexpr Case cases[] = {
      {"https://localhost/", "https://localhost", true},
      {"https://localhost/", "HTTPS://LocalHost:443", true},
      {"https://localhost/?a=1", "https://localhost?a=1", true},
      {"palvony://localhost/offline.html?target=https%3A%2F%2Flocalhost&reason=network",
       "palvony://localhost/offline.html?target=https%3A%2F%2Flocalhost&reason=network", true},
      {"https://localhost/x", "https://localhost/y", false},
      {"https://localhost:8443/", "https://localhost", false},
      {"http://localhost/", "https://localhost", false},
      {"https://www.localhost/", "https://localhost", false},
      {"about:blank", "about:blank", true},
      {"about:blank", "about:srcdoc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seen) + " / " + c.asked);
    EXPECT_EQ(same_address(c.seen, c.asked), c.same);
  }
}

}  // namespace
}  // namespace palvony::core
