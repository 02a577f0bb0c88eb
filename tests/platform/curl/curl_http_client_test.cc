/*
 * Drives the curl-based HttpClient against an HTTPS service on the loopback interface and checks
 * both ends: the result the caller gets and the requests the service logged. Most tests send one
 * request at a time through the fixture's send, which runs the io_context until the answer is
 * there. The tests for cancellation, concurrency and destruction call async_send themselves and
 * run the context by hand, because they must act while a request is pending.
 */
#include "platform/curl/curl_http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/loopback_service.hpp"
#include "support/run_task.hpp"

namespace palvony::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The moved route points at a route that exists, so a client that followed redirects would get a
// 200 and be noticed. The slow route's delay is in milliseconds and outlasts the time-outs and
// cancellations tested against it.
constexpr const char* kRoutes = R"([
  {"method":"GET","path":"/api/answer","status":200,"body":{"ok":true}},
  {"method":"PUT","path":"/api/answer","status":200,"body":{}},
  {"method":"POST","path":"/api/answer","status":201,"body":{"created":1}},
  {"method":"GET","path":"/api/moved","status":302,"headers":{"Location":"/api/answer"}},
  {"method":"GET","path":"/api/slow","status":200,"body":"late","delay":3000}
])";

// A dummy credential: what the service logs is its masked digest.
constexpr const char* kBearer = "test-bearer-0123456789";

// GoogleTest builds a new fixture for each test, so the service's log starts empty and tests can
// count requests from zero.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  // Trusts the service's test certificate unless the test names another file. A test that needs a
  // client without that trust, or expects the build to fail, must call make_curl_http_client
  // itself.
  std::unique_ptr<HttpClient> client(HttpClientOptions options = {}) {
    if (!options.extra_trusted_certificates) options.extra_trusted_certificates = testing::test_certificate();
    auto made = make_curl_http_client(std::move(options));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? std::move(made).value() : nullptr;
  }

  // Blocks until the request completes, so requests sent through here reach the log in the order
  // of the calls.
  HttpResult send(HttpClient& client, HttpRequest request) {
    return testing::run_task(context, client.async_send(std::move(request), asio::use_awaitable));
  }

  std::string url(const std::string& path) const { return service.origin() + path; }

  testing::LoopbackService service{kRoutes};
  asio::io_context context;
};

TEST_F(CurlHttpClientTest, GetSendsBearerAndUserAgent) {
  auto http = client({.timeout = 5s, .user_agent = "PalvonyPresence/1.3.0"});
  const auto answer = send(*http, {.method = HttpMethod::Get, .url = url("/api/answer"), .bearer = kBearer});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":true})");

  const auto requests = service.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api/answer");
  const auto& headers = requests[0]["headers"];
  // The log holds a masked form of the credential, so the expected value is masked the same way
  // before comparing.
  EXPECT_EQ(headers["Authorization"], testing::masked_bearer(kBearer));
  EXPECT_EQ(headers["User-Agent"], "PalvonyPresence/1.3.0");
  EXPECT_FALSE(headers.contains("Content-Type"));
}

TEST_F(CurlHttpClientTest, PutAndPostCarryJsonBodies) {
  auto http = client();
  const std::string body = R"({"activity":null,"detected":["é"]})";
  const auto put = send(*http, {.method = HttpMethod::Put, .url = url("/api/answer"), .bearer = kBearer, .json_body = body});
  ASSERT_TRUE(put.has_value()) << put.error();
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->body, "{}");
  const auto post = send(*http, {.method = HttpMethod::Post, .url = url("/api/answer"), .json_body = "[1,2]"});
  ASSERT_TRUE(post.has_value()) << post.error();
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, R"({"created":1})");

  const auto requests = service.wait_for_requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  // Compared as parsed JSON, so spacing and member order do not count, but the non-ASCII letter
  // must arrive intact.
  EXPECT_EQ(requests[0]["body"], nlohmann::json::parse(body));
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], testing::masked_bearer(kBearer));
  // Without a user agent in the options, no User-Agent header at all.
  EXPECT_FALSE(requests[0]["headers"].contains("User-Agent"));
  // libcurl can add "Expect: 100-continue" to uploads by itself and then waits for the server's
  // go-ahead before sending the body.
  EXPECT_FALSE(requests[0]["headers"].contains("Expect"));
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], nlohmann::json::parse("[1,2]"));
  // The same client sent a bearer one request earlier; it must not carry over to a request without
  // one.
  EXPECT_FALSE(requests[1]["headers"].contains("Authorization"));
}

TEST_F(CurlHttpClientTest, RedirectIsTheAnswer) {
  auto http = client();
  const auto answer = send(*http, {.method = HttpMethod::Get, .url = url("/api/moved")});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 302);
  // Only the redirecting request reached the service.
  std::this_thread::sleep_for(200ms);
  // Read after a pause rather than with wait_for_requests, which would be satisfied by the first
  // request and could miss a followed redirect arriving later.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/moved");
}

TEST_F(CurlHttpClientTest, RefusesAnythingButHttps) {
  auto http = client();
  // The first address uses the running service's own port, so the refusal has to come from the
  // scheme and not from a failed connection.
  for (const std::string& address : {"http://localhost:" + std::to_string(service.port()) + "/api/answer",
                                    std::string("ftp://localhost/x"), std::string("localhost/x"), std::string("")}) {
    SCOPED_TRACE(address);
    const auto answer = send(*http, {.method = HttpMethod::Get, .url = address});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "only https:// addresses are allowed");
  }
  // Upper-case schemes are https too.
  const auto upper = send(*http, {.method = HttpMethod::Get, .url = "HTTPS://localhost:" + std::to_string(service.port()) + "/api/answer"});
  ASSERT_TRUE(upper.has_value()) << upper.error();
  EXPECT_EQ(upper->status, 200);
  // Only the upper-case request is in the log, so the refused plain http address never got as far
  // as a request.
  EXPECT_EQ(service.wait_for_requests(1).size(), 1u);
}

TEST_F(CurlHttpClientTest, RefusesABearerThatWouldSplitTheHeader) {
  auto http = client();
  // The CR LF would end the Authorization header and turn the rest of the credential into a header
  // of its own.
  const auto answer = send(*http, {.method = HttpMethod::Get, .url = url("/api/answer"), .bearer = "abc\r\nX-Evil: 1"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the bearer credential holds a control character");
  // The refusal does not echo the credential.
  EXPECT_EQ(answer.error().find("abc"), std::string::npos);
}

TEST_F(CurlHttpClientTest, UntrustedCertificateFails) {
  // Built without the fixture's helper, which would add the test certificate and make the request
  // succeed.
  auto made = make_curl_http_client({.timeout = 5s});
  ASSERT_TRUE(made.has_value());
  const auto answer = send(**made, {.method = HttpMethod::Get, .url = url("/api/answer")});
  ASSERT_FALSE(answer.has_value());
  // rfind with position 0 tests for a prefix. The text after it is left open and printed on
  // failure.
  EXPECT_EQ(answer.error().rfind("request failed: ", 0), 0u) << answer.error();
}

TEST_F(CurlHttpClientTest, MissingCertificateFileFailsTheBuild) {
  auto made = make_curl_http_client({.extra_trusted_certificates = "/nonexistent/cert.pem"});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "cannot read the certificate file /nonexistent/cert.pem");
}

TEST_F(CurlHttpClientTest, TotalTimeOutEndsASlowAnswer) {
  auto http = client({.timeout = 300ms});
  const auto answer = send(*http, {.method = HttpMethod::Get, .url = url("/api/slow")});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "request timed out");
}

TEST_F(CurlHttpClientTest, CancellationEndsTheRequestAndDropsItsAnswer) {
  auto http = client({.timeout = 10s});
  asio::cancellation_signal cancel;
  int completions = 0;
  std::optional<HttpResult> result;
  http->async_send({.method = HttpMethod::Get, .url = url("/api/slow")},
                   asio::bind_cancellation_slot(cancel.slot(), asio::bind_executor(context, [&](HttpResult answer) {
                                                  // The handler is bound to the context, so it runs
                                                  // inside run_for on this thread and the captured
                                                  // variables need no lock.
                                                  ++completions;
                                                  result = std::move(answer);
                                                })));
  asio::steady_timer timer(context, 200ms);
  timer.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
  // The slow route answers after 3 s; the cancelled request must be over long before.
  context.run_for(1500ms);
  // Exactly one completion: cancelling must neither swallow the handler nor call it twice.
  ASSERT_EQ(completions, 1);
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), "request cancelled");
  // The late answer changes nothing.
  context.restart();
  // A second completion would run here. The restart above is needed because a context that has run
  // out of work stays stopped and runs no handlers.
  context.run_for(2500ms);
  EXPECT_EQ(completions, 1);
}

TEST_F(CurlHttpClientTest, ClientIsReusedForConcurrentRequests) {
  auto http = client();
  int done = 0;
  std::vector<long> statuses;
  for (int i = 0; i < 4; ++i) {
    http->async_send({.method = HttpMethod::Get, .url = url("/api/answer")},
                     asio::bind_executor(context, [&](HttpResult answer) {
                       ++done;
                       // A failed request is recorded as -1, so it shows up in the comparison of
                       // the list instead of only lowering a count.
                       statuses.push_back(answer ? answer->status : -1);
                     }));
  }
  // All four requests were started before the context runs, so they are pending together. The 5 s
  // is an upper limit: run_for returns once no work is left, so a pending request has to count as
  // work on the context.
  context.run_for(5s);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(statuses, (std::vector<long>{200, 200, 200, 200}));
}

TEST_F(CurlHttpClientTest, DestroyingTheClientEndsItsRequests) {
  auto http = client();
  std::optional<HttpResult> result;
  http->async_send({.method = HttpMethod::Get, .url = url("/api/slow")},
                   asio::bind_executor(context, [&](HttpResult answer) { result = std::move(answer); }));
  // Gives the request time to get under way. The context is not running yet, so no handler can be
  // called during the sleep.
  std::this_thread::sleep_for(100ms);
  http.reset();
  // The client is already gone; its handler must still be delivered through the context, which
  // outlives it, with an error instead of silence.
  context.run_for(1s);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), "the client was closed");
}

}  // namespace
}  // namespace palvony::platform
