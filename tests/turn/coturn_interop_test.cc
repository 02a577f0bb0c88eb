// A TURN client nobody here wrote: coturn's turnutils_uclient talks to turn-harness, with
// turnutils_peer as the echoing peer, all on loopback. Each test uses its own relay port range so
// that tests may run side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "support/child_process.hpp"
#include "support/free_port.hpp"
#include "harness_process.hpp"
#include "support/run_task.hpp"
#include "test_client.hpp"

namespace palvony::turn {
namespace {

using namespace std::chrono_literals;
using palvony::testing::ChildProcess;

// A test secret; like every TURN secret it is never printed.
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    if (std::filesystem::exists(std::filesystem::path(folders.substr(start, end - start)) / program)) return true;
    start = end + 1;
  }
  return false;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Time-limited credentials as the relay's authenticator derives them: the user name starts with its
// expiry, and the password is base64(HMAC-SHA1(secret, user name)).
std::string user_name() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(now.count() + 300) + ":node:peer";
}

std::string password_for(std::string_view username) {
  const auto digest = stun::hmac_sha1(bytes_of(kSecret), {bytes_of(username)});
  unsigned char encoded[32];
  const int size = EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

struct UclientRun {
  std::optional<int> status;  // none: still running at its deadline, then killed
  std::string output;
  int sent = -1;
  int received = -1;
};

class CoturnInteropTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!on_path("turnutils_uclient") || !on_path("turnutils_peer")) GTEST_SKIP() << "coturn's tools are not installed";
    peer_port = palvony::testing::free_loopback_port(SOCK_DGRAM);
    peer.emplace(ChildProcess::start({"turnutils_peer", "-L", "127.0.0.1", "-p", std::to_string(peer_port)}).value());
    ASSERT_TRUE(peer_answers()) << "turnutils_peer did not start";
  }

  // The peer echoes every datagram; a probe shows it listens.
  bool peer_answers() {
    asio::io_context context;
    udp::socket probe(context, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const udp::endpoint target(asio::ip::make_address("127.0.0.1"), peer_port);
    for (int attempt = 0; attempt < 40; ++attempt) {
      probe.send_to(asio::buffer("probe", 5), target);
      const auto echo = palvony::testing::run_task(context, testing::receive_within(probe, 50ms));
      if (echo) return true;
    }
    return false;
  }

  // turn-harness on a free port with the peers and options given; its port once it is ready.
  void start_harness(std::vector<std::string> options) {
    options.insert(options.begin(), {"--max-bps", "1000000000"});
    auto started = testing::start_harness_process(TURN_HARNESS_PATH, kSecret, options);
    ASSERT_TRUE(started.has_value()) << "turn-harness did not get ready";
    harness.emplace(std::move(started->process));
    harness_port = started->port;
  }

  // The harness's counters, as it prints them on SIGUSR1.
  std::string counters() {
    harness->signal(SIGUSR1);
    return harness->read_line(5s).value_or("<no answer>");
  }

  void stop_harness() {
    harness->signal(SIGTERM);
    EXPECT_EQ(harness->wait(5s), 0);
  }

  // Runs uclient with fresh credentials, or with `wrong_password` instead of the right one.
  UclientRun uclient(std::vector<std::string> options, std::chrono::seconds deadline = 30s,
                     std::optional<std::string> wrong_password = std::nullopt) {
    const std::string username = user_name();
    const std::string password = wrong_password.value_or(password_for(username));
    std::vector<std::string> argv = {"turnutils_uclient", "-u", username, "-w", password,
                                     "-p", std::to_string(harness_port), "-e", "127.0.0.1",
                                     "-r", std::to_string(peer_port)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    auto process = ChildProcess::start(argv);
    UclientRun run;
    if (!process) return run;
    run.output = process->read_all(deadline);
    run.status = process->wait(1s);
    static const std::regex totals("tot_send_msgs=([0-9]+), tot_recv_msgs=([0-9]+)");
    for (auto match = std::sregex_iterator(run.output.begin(), run.output.end(), totals);
         match != std::sregex_iterator(); ++match) {
      run.sent = std::stoi((*match)[1]);
      run.received = std::stoi((*match)[2]);
    }
    return run;
  }

  std::uint16_t peer_port = 0;
  std::uint16_t harness_port = 0;
  std::optional<ChildProcess> peer;
  std::optional<ChildProcess> harness;
};

#define EXPECT_RELAYED_BOTH_WAYS(run)                           \
  do {                                                          \
    EXPECT_EQ((run).status, 0) << (run).output;                 \
    EXPECT_GT((run).sent, 0) << (run).output;                   \
    EXPECT_EQ((run).received, (run).sent) << (run).output;      \
  } while (false)

TEST_F(CoturnInteropTest, RelaysBothWaysOverChannels) {
  start_harness({"--peer", "127.0.0.1", "--any-payload", "--relay-ports", "50100-50140"});
  const UclientRun run = uclient({"-n", "50", "-l", "120", "-m", "2"});
  EXPECT_RELAYED_BOTH_WAYS(run);
  const std::string report = counters();
  EXPECT_TRUE(std::regex_match(report, std::regex("bytes=[1-9][0-9]* allocations=[0-9]+"))) << report;
  stop_harness();
}

TEST_F(CoturnInteropTest, RelaysBothWaysWithSendAndDataIndications) {
  start_harness({"--peer", "127.0.0.1", "--any-payload", "--relay-ports", "50200-50240"});
  const UclientRun run = uclient({"-s", "-n", "50", "-l", "120", "-m", "2"});
  EXPECT_RELAYED_BOTH_WAYS(run);
  stop_harness();
}

TEST_F(CoturnInteropTest, RefusesAWrongPassword) {
  start_harness({"--peer", "127.0.0.1", "--any-payload", "--relay-ports", "50300-50340"});
  const UclientRun run = uclient({"-n", "5"}, 30s, "wrong-password");
  EXPECT_NE(run.status.value_or(-1), 0);
  EXPECT_NE(run.output.find("Cannot complete Allocation"), std::string::npos) << run.output;
  const std::string report = counters();
  EXPECT_EQ(report.substr(report.find(' ') + 1), "allocations=0") << report;
  stop_harness();
}

TEST_F(CoturnInteropTest, RefusesAClientOutsideThePeers) {
  // The client speaks from 127.0.0.2; only 127.0.0.1 is a peer of the lease.
  start_harness({"--peer", "127.0.0.1", "--any-payload", "--relay-ports", "50400-50440"});
  const UclientRun run = uclient({"-L", "127.0.0.2", "-n", "5"}, 5s);
  EXPECT_NE(run.status.value_or(-1), 0);
  EXPECT_LE(run.received, 0);
  // Nothing passed the gate, in either direction.
  EXPECT_EQ(counters(), "bytes=0 allocations=0");
  stop_harness();
}

TEST_F(CoturnInteropTest, WithoutAnyPayloadOnlyMediaIsRelayed) {
  start_harness({"--peer", "127.0.0.1", "--relay-ports", "50500-50540"});
  // uclient's payloads start with a counter: not media, so none comes back.
  const UclientRun run = uclient({"-n", "10", "-l", "120"});
  EXPECT_GT(run.sent, 0) << run.output;
  EXPECT_EQ(run.received, 0) << run.output;

  // RTP-shaped datagrams pass in both directions; a counter-shaped one sent just before each is
  // dropped, so the first datagram to arrive is the RTP one.
  asio::io_context context;
  palvony::testing::run_task(context, [&]() -> asio::awaitable<void> {
    testing::TestClient client(context.get_executor(),
                               udp::endpoint(asio::ip::make_address("127.0.0.1"), harness_port));
    udp::socket media_peer(context, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string username = user_name();
    auto user = co_await client.challenge(username, password_for(username));
    CO_ASSERT(user.has_value());
    const auto allocated = co_await client.request(testing::make_request(stun::Method::Allocate, testing::requested_udp, &*user));
    CO_ASSERT(allocated && allocated->error == 0 && allocated->relayed);
    const udp::endpoint relayed = *allocated->relayed;
    const auto permitted = co_await client.request(testing::make_request(stun::Method::CreatePermission, [&](stun::StunWriter& w) {
      w.add_xor_address(stun::Attribute::XorPeerAddress, media_peer.local_endpoint());
    }, &*user));
    CO_ASSERT(permitted && permitted->error == 0);

    std::vector<std::uint8_t> counter(120, 0x5A);
    counter[0] = 0x00;
    counter[1] = 0x00;
    counter[2] = 0x00;
    counter[3] = 0x01;
    std::vector<std::uint8_t> rtp(120, 0x11);
    rtp[0] = 0x80;
    rtp[1] = 0x6F;
    co_await client.send(testing::make_send_indication(media_peer.local_endpoint(), counter));
    co_await client.send(testing::make_send_indication(media_peer.local_endpoint(), rtp));
    const auto at_peer = co_await testing::receive_within(media_peer, 2s);
    CO_ASSERT(at_peer.has_value());
    EXPECT_EQ(at_peer->bytes, rtp);
    EXPECT_EQ(at_peer->sender, relayed);

    co_await media_peer.async_send_to(asio::buffer(counter), relayed, asio::use_awaitable);
    co_await media_peer.async_send_to(asio::buffer(rtp), relayed, asio::use_awaitable);
    const auto at_client = co_await client.receive();
    CO_ASSERT(at_client.has_value());
    const auto indication = testing::read_data_indication(*at_client);
    CO_ASSERT(indication.has_value());
    EXPECT_EQ(indication->data, rtp);
    EXPECT_EQ(indication->peer, media_peer.local_endpoint());
  }());
  stop_harness();
}

}  // namespace
}  // namespace palvony::turn
