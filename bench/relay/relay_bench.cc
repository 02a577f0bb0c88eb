// The relay node's benchmark: floods relayed through a node whose lease allows 1 and then 10 Mbps,
// with the rate that reaches the peer against that limit; a paced media session while garbage
// floods the node's port; and the node's CPU while it waits with no peers. Runs as root, in a
// network namespace of its own where the node's external address (11.0.0.1), the client
// (11.0.0.2) and the receiving peer (11.0.0.3) exist on loopback only. The service is played
// in-process: it answers the key and signs a fresh lease for each heartbeat.
//
//   build/bench/relay-bench [--seconds N] [--wait-seconds N]
//
// The lease charges each relayed datagram once, as the node sends it on: its payload plus 64 bytes.
// The delivered rate is counted the same way at the peer, from the kernel's arrival times.
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "node_harness.hpp"
#include "private_network.hpp"
#include "relay/relay_policy.hpp"
#include "relay_load.hpp"

namespace {

using namespace std::chrono_literals;
using palvony::testing::Json;
namespace asio = boost::asio;
namespace ip = boost::asio::ip;
namespace load = palvony::turn::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kNodeIp = "11.0.0.1";
constexpr const char* kClientIp = "11.0.0.2";
constexpr const char* kPeerIp = "11.0.0.3";
constexpr std::uint16_t kNodePort = 40000;
constexpr std::uint16_t kPeerPort = 40001;
constexpr std::size_t kPayload = 1200;
constexpr double kOverhead = palvony::relay::kPacketOverheadBytes;
constexpr std::string_view kBaseUrl = "https://palvony.app";
const ip::udp::endpoint kServer(ip::make_address(kNodeIp), kNodePort);

// The service, in-process: the key, and for each heartbeat a lease signed for what it reports.
class BenchService final : public palvony::platform::HttpClient {
 public:
  explicit BenchService(asio::any_io_executor answers) : m_answers(std::move(answers)) {}

  // A relay token for the node, signed with the service's key.
  std::string relay_token() const {
    return palvony::testing::sign(m_signer, palvony::testing::relay_payload(kBaseUrl, std::time(nullptr)));
  }

  void set_peers(std::vector<std::string> peers) {
    std::lock_guard lock(m_mutex);
    m_peers = std::move(peers);
  }
  int heartbeats() const { return m_heartbeats.load(); }

 private:
  void start(palvony::platform::HttpRequest request,
             asio::any_completion_handler<void(palvony::platform::HttpResult)> handler) override {
    palvony::platform::HttpResponse response{200, "{}"};
    if (request.url.ends_with(palvony::relay::kPublicKeyPath)) {
      response.body = Json{{"issuer", kBaseUrl}, {"key", Json::parse(m_signer.public_jwk().dump())}}.dump();
    } else {
      ++m_heartbeats;
      const auto beat = nlohmann::json::parse(request.json_body.value_or("{}"));
      palvony::testing::LeaseShape shape;
      shape.instance_id = beat.value("instanceId", "");
      shape.external_ip = beat.value("externalIp", "");
      shape.port = beat.value("port", 0);
      shape.max_bps = beat.value("maxBps", 0);
      {
        std::lock_guard lock(m_mutex);
        shape.peers = m_peers;
      }
      const auto lease = palvony::testing::lease_payload(kBaseUrl, std::time(nullptr), shape);
      response.body = Json{{"lease", palvony::testing::sign(m_signer, lease)}}.dump();
    }
    asio::post(m_answers, [handler = std::move(handler), response = std::move(response)]() mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::dispatch(executor, [handler = std::move(handler), response = std::move(response)]() mutable {
        std::move(handler)(palvony::platform::HttpResult(std::move(response)));
      });
    });
  }

  palvony::testing::TestSigner m_signer;
  asio::any_io_executor m_answers;
  std::mutex m_mutex;
  std::vector<std::string> m_peers;
  std::atomic<int> m_heartbeats{0};
};

// A forwarding client, because the node builds and owns one per start.
class ServiceClient final : public palvony::platform::HttpClient {
 public:
  explicit ServiceClient(BenchService& service) : m_service(service) {}

 private:
  void start(palvony::platform::HttpRequest request,
             asio::any_completion_handler<void(palvony::platform::HttpResult)> handler) override {
    m_service.async_send(std::move(request), std::move(handler));
  }
  BenchService& m_service;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts the node with a lease for the client and the peer, and opens a channel from `client` to
// `peer` through it; false (with a word on stderr) when either fails.
bool start_with_channel(palvony::testing::NodeHarness& harness, BenchService& service, std::uint32_t limit_mbps,
                        ip::udp::socket& client, const ip::udp::socket& peer) {
  service.set_peers({kClientIp, kPeerIp});
  if (harness.start(palvony::testing::start_arguments(service.relay_token(), kNodeIp, limit_mbps, kNodePort)) !=
          "null" ||
      harness.wait_for_state("running") != "running") {
    std::fprintf(stderr, "relay-bench: the node did not start running\n");
    return false;
  }
  if (load::open_channel(client, kServer, palvony::testing::kTurnSecret, peer.local_endpoint()) != 0) {
    std::fprintf(stderr, "relay-bench: no channel through the node\n");
    (void)harness.stop();
    return false;
  }
  return true;
}

// Sends `offered` x the limit of 1200-byte RTP-shaped payloads in ChannelData at the node for
// `seconds`; what the peer received, timed by its kernel.
std::optional<load::DeliveredRate> flood(palvony::testing::NodeHarness& harness, BenchService& service,
                                         std::uint32_t limit_mbps, double offered, int seconds) {
  asio::io_context io;
  auto client = load::load_socket(io, ip::udp::endpoint(ip::make_address(kClientIp), 0));
  auto peer = load::load_socket(io, ip::udp::endpoint(ip::make_address(kPeerIp), kPeerPort));
  if (!start_with_channel(harness, service, limit_mbps, client, peer)) return std::nullopt;
  load::ArrivalRecorder recorder(peer);
  const double per_second = offered * limit_mbps * 1e6 / ((kPayload + kOverhead) * 8);
  const std::atomic<bool> stop{false};
  const double start = load::wall_seconds();
  (void)load::send_paced(client, kServer, load::rtp_channel_data(kPayload), per_second, seconds, stop);
  std::this_thread::sleep_for(200ms);
  const auto arrivals = recorder.stop();
  (void)harness.stop();
  return load::delivered_rate(arrivals, start, seconds, kOverhead);
}

struct SessionResult {
  std::uint64_t sent = 0;
  std::size_t received = 0;
};

// A paced session of 50 datagrams a second (160-byte RTP-shaped payloads) from the client to the
// peer while another port of the client's address sends 3 x the limit of garbage (neither STUN
// nor ChannelData) to the node's listening port.
std::optional<SessionResult> session_under_garbage(palvony::testing::NodeHarness& harness, BenchService& service,
                                                   std::uint32_t limit_mbps, int seconds) {
  asio::io_context io;
  auto client = load::load_socket(io, ip::udp::endpoint(ip::make_address(kClientIp), 0));
  auto flooder = load::load_socket(io, ip::udp::endpoint(ip::make_address(kClientIp), 0));
  auto peer = load::load_socket(io, ip::udp::endpoint(ip::make_address(kPeerIp), kPeerPort));
  if (!start_with_channel(harness, service, limit_mbps, client, peer)) return std::nullopt;
  load::ArrivalRecorder recorder(peer);
  const std::vector<std::uint8_t> garbage(kPayload, 0xFF);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    (void)load::send_paced(flooder, kServer, garbage, 3.0 * limit_mbps * 1e6 / (kPayload * 8), seconds + 1, stop);
  });
  std::this_thread::sleep_for(500ms);
  SessionResult result;
  result.sent = load::send_paced(client, kServer, load::rtp_channel_data(160), 50, seconds, stop);
  stop = true;
  flood.join();
  std::this_thread::sleep_for(200ms);
  result.received = recorder.stop().size();
  (void)harness.stop();
  return result;
}

struct WaitResult {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;
  int heartbeats = 0;
};

// A node that waits with no peers, its 10-second heartbeats included.
WaitResult wait_idle(palvony::testing::NodeHarness& harness, BenchService& service, int seconds) {
  WaitResult result;
  service.set_peers({});
  if (harness.start(palvony::testing::start_arguments(service.relay_token(), kNodeIp, 10, kNodePort)) != "null" ||
      harness.wait_for_state("waiting") != "waiting") {
    std::fprintf(stderr, "relay-bench: the node did not reach waiting\n");
    return result;
  }
  const int beats = service.heartbeats();
  const double cpu = cpu_seconds();
  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  result.cpu = cpu_seconds() - cpu;
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  result.heartbeats = service.heartbeats() - beats;
  result.ok = harness.node.status().state == "waiting";
  (void)harness.stop();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int seconds = 10;
  int wait_seconds = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--seconds") seconds = std::max(3, std::atoi(argv[i + 1]));
    if (std::string_view(argv[i]) == "--wait-seconds") wait_seconds = std::max(10, std::atoi(argv[i + 1]));
  }
  if (!palvony::testing::enter_private_network()) {
    std::fprintf(stderr, "relay-bench: needs a network namespace of its own (run as root)\n");
    return 2;
  }
  for (const char* address : {kNodeIp, kClientIp, kPeerIp}) {
    if (!palvony::testing::add_local_address(std::string(address) + "/32")) {
      std::fprintf(stderr, "relay-bench: cannot add %s\n", address);
      return 2;
    }
  }

  asio::thread_pool answers(1);
  BenchService service(answers.get_executor());
  palvony::testing::NodeHarness harness(
      palvony::testing::Gate::fake, "https://palvony.app/app",
      palvony::relay::RelayServices{
          .make_http_client = [&service](palvony::platform::HttpClientOptions)
              -> palvony::core::Expected<std::unique_ptr<palvony::platform::HttpClient>, std::string> {
            return std::unique_ptr<palvony::platform::HttpClient>(std::make_unique<ServiceClient>(service));
          },
      });

  int failures = 0;
  std::printf("relay-bench: %zu-byte RTP-shaped payloads in ChannelData from one client to one peer, %d s a run;\n"
              "  rates as the lease counts them (payload + 64 bytes a datagram), at the peer, after the first second\n",
              kPayload, seconds);
  for (const std::uint32_t limit : {1u, 10u}) {
    const double limit_bps = limit * 1e6;
    for (const double offered : {1.0, 2.0, 5.0}) {
      const auto rate = flood(harness, service, limit, offered, seconds);
      if (!rate) {
        ++failures;
        continue;
      }
      std::printf("limit %2u Mbps, offered %.0f x: delivered %.3f Mbps = %.1f %% of the limit; busiest second %.1f %%; "
                  "first second %.1f %%\n",
                  limit, offered, rate->steady_bps / 1e6, 100 * rate->steady_bps / limit_bps,
                  100 * rate->peak_bps / limit_bps, 100 * rate->first_bps / limit_bps);
    }
    const auto session = session_under_garbage(harness, service, limit, seconds);
    if (!session || session->sent == 0) {
      ++failures;
      continue;
    }
    std::printf("limit %2u Mbps, 50 pkt/s session under 3 x the limit of garbage: %zu of %llu delivered, loss %.2f %%\n",
                limit, session->received, static_cast<unsigned long long>(session->sent),
                100.0 * (1.0 - static_cast<double>(session->received) / static_cast<double>(session->sent)));
  }

  const auto idle = wait_idle(harness, service, wait_seconds);
  if (idle.ok) {
    std::printf("waiting with no peers: %.1f s, CPU %.4f s (%.3f %% of one core), %d heartbeats\n", idle.seconds,
                idle.cpu, 100 * idle.cpu / idle.seconds, idle.heartbeats);
  } else {
    ++failures;
  }
  harness.shutdown();
  answers.join();
  return failures == 0 ? 0 : 1;
}
