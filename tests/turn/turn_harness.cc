// turn-harness: the relay's TURN server on 127.0.0.1 under a RelayPolicy given on the command line,
// for interoperability tests and benchmarks with other TURN software. A developer tool: built with
// the tests, never installed.
//
//   turn-harness --port 3478 --peer 127.0.0.1 --secret <64 hex> --max-bps 100000000 --lease-seconds 600
//
// It prints "ready <port>" once it listens, "bytes=<n> allocations=<n>" on SIGUSR1, and on SIGTERM
// closes the server and exits with status 0.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/gated_socket.hpp"
#include "relay/relay_authenticator.hpp"
#include "relay/relay_policy.hpp"
#include "relay/relay_port_allocator.hpp"
#include "turn/turn_server.hpp"

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace palvony;

constexpr const char* kUsage =
    "usage: turn-harness --secret SECRET [--port PORT] [--external-ip IPV4] [--peer IP]...\n"
    "                    [--max-bps BITS] [--lease-seconds SECONDS] [--any-payload]\n"
    "                    [--relay-ports LOW-HIGH] [--quota N]\n";

struct Options {
  std::uint16_t port = 3478;
  asio::ip::address_v4 external_ip = asio::ip::make_address_v4("127.0.0.1");
  std::vector<asio::ip::address> peers;
  std::string secret;
  std::uint64_t max_bps = 1'000'000'000;
  std::uint64_t lease_seconds = 3600;
  bool any_payload = false;
  std::uint16_t first_port = relay::kFirstRelayPort;
  std::uint16_t last_port = relay::kLastRelayPort;
  std::uint64_t quota = relay::kAllocationQuota;
};

std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Answers the options, or the reason they are not usable.
std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  Options options;
  bool has_secret = false;
  auto fail = [&](std::string text) -> std::optional<Options> {
    problem = std::move(text);
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--any-payload") {
      options.any_payload = true;
      continue;
    }
    if (i + 1 >= argc) return fail(std::string(name) + " needs a value");
    const std::string_view value = argv[++i];
    boost::system::error_code error;
    if (name == "--port") {
      const auto port = number(value, 65535);
      if (!port) return fail("bad --port");
      options.port = static_cast<std::uint16_t>(*port);
    } else if (name == "--external-ip") {
      options.external_ip = asio::ip::make_address_v4(std::string(value), error);
      if (error) return fail("bad --external-ip");
    } else if (name == "--peer") {
      options.peers.push_back(asio::ip::make_address(std::string(value), error));
      if (error) return fail("bad --peer");
    } else if (name == "--secret") {
      options.secret = std::string(value);
      has_secret = true;
    } else if (name == "--max-bps") {
      const auto bps = number(value, UINT64_MAX / 8);
      if (!bps || *bps == 0) return fail("bad --max-bps");
      options.max_bps = *bps;
    } else if (name == "--lease-seconds") {
      const auto seconds = number(value, 10 * 365 * 86400ull);
      if (!seconds) return fail("bad --lease-seconds");
      options.lease_seconds = *seconds;
    } else if (name == "--relay-ports") {
      const auto dash = value.find('-');
      const auto low = number(value.substr(0, dash), 65535);
      const auto high = dash == std::string_view::npos ? std::nullopt : number(value.substr(dash + 1), 65535);
      if (!low || !high || *low == 0 || *low > *high) return fail("bad --relay-ports");
      options.first_port = static_cast<std::uint16_t>(*low);
      options.last_port = static_cast<std::uint16_t>(*high);
    } else if (name == "--quota") {
      const auto quota = number(value, 1'000'000);
      if (!quota) return fail("bad --quota");
      options.quota = *quota;
    } else {
      return fail("unknown option " + std::string(name));
    }
  }
  if (!has_secret) return fail("--secret is required");
  return options;
}

// SIGUSR1 reports the counters; SIGTERM or SIGINT close the server and end the program.
asio::awaitable<void> signals_task(asio::signal_set& signals, turn::TurnServer& server, const relay::RelayPolicy& policy) {
  for (;;) {
    auto [error, signal] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    if (signal == SIGUSR1) {
      std::cout << "bytes=" << policy.bytes() << " allocations=" << policy.allocations() << std::endl;
      continue;
    }
    co_await server.close();
    signals.cancel();
    co_return;
  }
}

struct SignalsEnded {
  void operator()(std::exception_ptr) const {}
};

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const auto options = parse(argc, argv, problem);
  if (!options) {
    std::cerr << "turn-harness: " << problem << "\n" << kUsage;
    return 2;
  }

  asio::io_context context(1);
  auto policy = std::make_shared<relay::RelayPolicy>(options->secret, options->peers, options->max_bps,
                                                     std::chrono::seconds(options->lease_seconds));
  auto socket = std::make_shared<udp::socket>(context);
  boost::system::error_code error;
  socket->open(udp::v4(), error);
  if (!error) socket->bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), options->port), error);
  if (error) {
    std::cerr << "turn-harness: cannot listen on port " << options->port << ": " << error.message() << "\n";
    return 1;
  }
  const std::uint16_t port = socket->local_endpoint().port();

  relay::RelayPortOptions port_options;
  port_options.first_port = options->first_port;
  port_options.last_port = options->last_port;
  port_options.quota = options->quota;
  port_options.payload = options->any_payload ? relay::PayloadFilter::any : relay::PayloadFilter::relayable_only;

  turn::TurnServerConfig config;
  config.realm = std::string(relay::kRelayRealm);
  config.listeners.push_back(turn::ListenerConfig{
      std::make_shared<relay::GatedSocket>(socket, policy),
      std::make_shared<relay::RelayPortAllocator>(policy, options->external_ip, port_options)});
  config.auth_handler = std::make_shared<relay::RelayAuthenticator>(policy);
  config.permission_handler = relay::admitted_peers_only(policy);
  config.channel_bind_lifetime = std::chrono::seconds(600);
  config.even_port_range = turn::PortRange{options->first_port, options->last_port};
  auto server = turn::TurnServer::create(context.get_executor(), std::move(config));
  if (!server) {
    std::cerr << "turn-harness: " << server.error() << "\n";
    return 1;
  }

  asio::signal_set signals(context, SIGTERM, SIGINT, SIGUSR1);
  asio::co_spawn(context, signals_task(signals, **server, *policy), SignalsEnded{});
  std::cout << "ready " << port << std::endl;
  context.run();
  return 0;
}
