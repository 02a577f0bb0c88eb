// turn-bench: the same turnutils_uclient load through turn-harness and through coturn's turnserver,
// at 1, 10 and 40 sessions, on loopback. For each server it prints the relayed packets per second,
// the loss, the server's CPU seconds per million relayed packets and its peak resident memory, then
// the ratios of ours to coturn's.
//
//   build/bench/turn-bench [--messages N] [--interval-ms N] [--length N] [--sessions 1,10,40] [--rounds N]
//
// With several rounds the two servers take turns, and the figures compared are each one's median
// run (by CPU per packet), so that a slow spell of the machine does not fall on one server only.
//
// Both servers get the realm "palvony-relay", the same secret, relay ports 49160-49400 and one
// relay thread (coturn's --relay-threads=1; turn-harness always runs one). The client sets the
// pace, so a server that keeps up ties on packets per second and CPU per packet ranks them. The
// peer side is several turnutils_peer on one port, since one overflows its receive buffer at 40
// sessions. Relayed packets are what the client sent (each reached the peer through the server)
// plus what it got back; loss is also read from the kernel's UDP receive-buffer errors.
#include <openssl/evp.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "support/child_process.hpp"
#include "support/free_port.hpp"
#include "turn/stun_integrity.hpp"

namespace {

using namespace std::chrono_literals;
using palvony::testing::ChildProcess;
namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kRelayPorts = "49160-49400";

struct Options {
  int messages = 1500;
  int interval_ms = 20;
  int length = 160;
  std::vector<int> sessions = {1, 10, 40};
  int rounds = 1;
};

struct Measure {
  bool ok = false;
  double seconds = 0;
  long long sent = 0;
  long long received = 0;
  long long rcvbuf_errors = 0;
  double cpu_seconds = 0;
  long long peak_rss_kb = 0;
  double relayed() const { return static_cast<double>(sent + received); }
  double packets_per_second() const { return seconds > 0 ? relayed() / seconds : 0; }
  double loss() const { return sent > 0 ? 1.0 - static_cast<double>(received) / static_cast<double>(sent) : 1; }
  double cpu_per_million() const { return relayed() > 0 ? cpu_seconds / relayed() * 1e6 : 0; }
};

// Time on a CPU of every thread, in seconds, from the scheduler's nanosecond counts (the tick
// counts of /proc/<pid>/stat are too coarse for a run of a few seconds of CPU).
double cpu_seconds(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  long long nanoseconds = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu = 0;
    if (schedstat >> on_cpu) nanoseconds += on_cpu;
  }
  return static_cast<double>(nanoseconds) / 1e9;
}

long long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

long long udp_rcvbuf_errors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values, line;
  while (std::getline(snmp, line)) {
    if (line.rfind("Udp:", 0) != 0) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value) {
    if (name == "RcvbufErrors") return std::stoll(value);
  }
  return 0;
}

std::string password_for(std::string_view username) {
  const auto digest = palvony::turn::stun::hmac_sha1(
      std::span(reinterpret_cast<const std::uint8_t*>(kSecret.data()), kSecret.size()),
      {std::span(reinterpret_cast<const std::uint8_t*>(username.data()), username.size())});
  unsigned char encoded[32];
  const int size = EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

std::optional<ChildProcess> start_server(bool ours, std::uint16_t port) {
  if (ours) {
    auto server = ChildProcess::start({TURN_HARNESS_PATH, "--port", std::to_string(port), "--peer", "127.0.0.1",
                                       "--secret", std::string(kSecret), "--any-payload", "--max-bps",
                                       "100000000000", "--lease-seconds", "3600", "--relay-ports", kRelayPorts,
                                       "--quota", "200"});
    if (!server) return std::nullopt;
    const auto ready = server->read_line(5s);
    if (!ready || ready->rfind("ready ", 0) != 0) return std::nullopt;
    return server;
  }
  auto server = ChildProcess::start(
      {"turnserver", "-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
       "--relay-ip=127.0.0.1", "--external-ip=127.0.0.1", "--min-port=49160", "--max-port=49400",
       "--realm=palvony-relay", "--use-auth-secret", "--static-auth-secret=" + std::string(kSecret),
       "--relay-threads=1", "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp-relay",
       "--no-tcp", "--log-file=/dev/null", "--simple-log", "--no-software-attribute"});
  if (!server) return std::nullopt;
  // coturn says nothing when it listens; give it the time it needs to open its sockets.
  std::this_thread::sleep_for(1s);
  return server;
}

Measure run(bool ours, int sessions, const Options& options) {
  Measure measure;
  const std::uint16_t peer_port = palvony::testing::free_loopback_port(SOCK_DGRAM);
  std::vector<ChildProcess> peers;
  for (int i = 0; i < std::max(1, sessions / 10); ++i) {
    if (auto peer = ChildProcess::start({"turnutils_peer", "-L", "127.0.0.1", "-p", std::to_string(peer_port)})) {
      peers.push_back(std::move(*peer));
    }
  }
  const std::uint16_t port = palvony::testing::free_loopback_port(SOCK_DGRAM);
  auto server = start_server(ours, port);
  if (!server || peers.empty()) return measure;
  std::this_thread::sleep_for(200ms);

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string username = std::to_string(now.count() + 300) + ":node:peer";
  const double cpu_before = cpu_seconds(server->pid());
  const long long errors_before = udp_rcvbuf_errors();
  const auto start = std::chrono::steady_clock::now();
  auto client = ChildProcess::start({"turnutils_uclient", "-u", username, "-w", password_for(username), "-p",
                                     std::to_string(port), "-e", "127.0.0.1", "-r", std::to_string(peer_port), "-m",
                                     std::to_string(sessions), "-n", std::to_string(options.messages), "-l",
                                     std::to_string(options.length), "-z", std::to_string(options.interval_ms),
                                     "127.0.0.1"});
  if (!client) return measure;
  const std::string output = client->read_all(std::chrono::seconds(60 + options.messages * options.interval_ms / 1000));
  client->wait(5s);
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.cpu_seconds = cpu_seconds(server->pid()) - cpu_before;
  measure.rcvbuf_errors = udp_rcvbuf_errors() - errors_before;
  measure.peak_rss_kb = peak_rss_kb(server->pid());

  static const std::regex totals("tot_send_msgs=([0-9]+), tot_recv_msgs=([0-9]+)");
  static const std::regex transmit("Total transmit time is ([0-9]+)");
  for (auto match = std::sregex_iterator(output.begin(), output.end(), totals); match != std::sregex_iterator();
       ++match) {
    measure.sent = std::stoll((*match)[1]);
    measure.received = std::stoll((*match)[2]);
    measure.ok = true;
  }
  // uclient's own count of the seconds it transmitted, which leaves out its start and its wait for
  // late packets.
  std::smatch seconds;
  if (std::regex_search(output, seconds, transmit) && std::stod(seconds[1]) > 0) measure.seconds = std::stod(seconds[1]);
  server->signal(SIGTERM);
  server->wait(5s);
  return measure;
}

// The run in the middle by CPU per packet; a failed run counts as the worst.
Measure median(std::vector<Measure> runs) {
  std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) {
    if (a.ok != b.ok) return a.ok;
    return a.cpu_per_million() < b.cpu_per_million();
  });
  return runs[runs.size() / 2];
}

void print(const char* name, const Measure& m) {
  if (!m.ok) {
    std::printf("  %-8s  run failed\n", name);
    return;
  }
  std::printf("  %-8s  %9.0f pkt/s  loss %6.3f%%  rcvbuf errors %6lld  %7.3f CPU s per million  peak RSS %6lld kB\n",
              name, m.packets_per_second(), 100 * m.loss(), m.rcvbuf_errors, m.cpu_per_million(), m.peak_rss_kb);
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--messages") {
      options.messages = std::stoi(value);
    } else if (name == "--interval-ms") {
      options.interval_ms = std::stoi(value);
    } else if (name == "--length") {
      options.length = std::stoi(value);
    } else if (name == "--rounds") {
      options.rounds = std::stoi(value);
      if (options.rounds < 1) return std::nullopt;
    } else if (name == "--sessions") {
      options.sessions.clear();
      std::istringstream list(value);
      for (std::string item; std::getline(list, item, ',');) options.sessions.push_back(std::stoi(item));
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception&) {
  }
  if (!options) {
    std::cerr << "usage: turn-bench [--messages N] [--interval-ms N] [--length N] [--sessions 1,10,40] [--rounds N]\n";
    return 2;
  }
  std::printf("turnutils_uclient: %d messages of %d bytes every %d ms per session, two allocations each\n",
              options->messages, options->length, options->interval_ms);
  for (int sessions : options->sessions) {
    std::printf("%d session%s\n", sessions, sessions == 1 ? "" : "s");
    std::vector<Measure> ours_runs, coturn_runs;
    for (int round = 0; round < options->rounds; ++round) {
      ours_runs.push_back(run(true, sessions, *options));
      print("ours", ours_runs.back());
      coturn_runs.push_back(run(false, sessions, *options));
      print("coturn", coturn_runs.back());
    }
    const Measure ours = median(ours_runs);
    const Measure coturn = median(coturn_runs);
    if (options->rounds > 1) {
      print("ours ~", ours);
      print("coturn ~", coturn);
    }
    if (ours.ok && coturn.ok && coturn.cpu_per_million() > 0 && coturn.peak_rss_kb > 0) {
      std::printf("  ratios    pkt/s %.2f  CPU per packet %.2f  peak RSS %.2f\n",
                  ours.packets_per_second() / coturn.packets_per_second(),
                  ours.cpu_per_million() / coturn.cpu_per_million(),
                  static_cast<double>(ours.peak_rss_kb) / static_cast<double>(coturn.peak_rss_kb));
    }
  }
  return 0;
}
