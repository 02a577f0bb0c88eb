// A TURN server over UDP (RFC 5766, within RFC 8656): Binding, Allocate with the long-term
// credential mechanism, Refresh, CreatePermission, ChannelBind, Send and Data indications and
// ChannelData. It sees sockets only as PacketSocket and decides through the hooks of hooks.hpp.
//
//   TurnServerConfig config;
//   config.realm = "palvony-relay";
//   config.listeners.push_back({listening_socket, relay_address_generator});
//   config.auth_handler = authenticator;
//   auto server = TurnServer::create(runtime.executor(), std::move(config));
//   ...
//   co_await (*server)->close();   // every socket closed, every task ended
//
// Thread contract: all of the server's work runs on one strand of the given executor; its public
// operations may be called from any thread. Hooks are called from that strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/expected.hpp"
#include "turn/turn_server_config.hpp"

namespace palvony::turn {

class TurnServer {
 public:
  // Checks the configuration, calls validate() on every relay-address generator (its error text is
  // the answer when it fails), then starts one receive loop per listener.
  static core::Expected<std::unique_ptr<TurnServer>, std::string> create(asio::any_io_executor executor,
                                                                        TurnServerConfig config);

  // A server not closed before it is destroyed starts closing then and finishes on its own, on its
  // executor, which must still be running or at least not destroyed.
  ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // Closes every listener and relay socket and resumes once every task of the server has ended.
  // Idempotent; concurrent calls all wait.
  asio::awaitable<void> close();
  // The same for a caller that is not on the executor: blocks the calling thread. Never call it from
  // a thread that runs the server's executor.
  void close_and_wait();

  // Handles one datagram as if `listener` had received it from `source`, answers included; resumes
  // once it is handled. The seam that tests and fuzzers drive without a network.
  asio::awaitable<void> handle_datagram(std::size_t listener, std::span<const std::uint8_t> datagram,
                                        udp::endpoint source);

  // Allocations currently open (expired ones that the sweep has not removed yet included).
  asio::awaitable<std::size_t> allocation_count();

  struct Impl;

 private:
  explicit TurnServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> m_impl;
};

}  // namespace palvony::turn
