/*
 * Checks a configuration, builds the shared state behind a server and carries the public
 * operations onto that state's strand. An operation spawns a small coroutine there that holds its
 * own shared_ptr to the state, so the state can outlive the TurnServer object. The caller then
 * awaits the coroutine, blocks on a future or, in the destructor, leaves it to finish alone.
 */
#include "turn/turn_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "turn/turn_server_state.hpp"

namespace palvony::turn {

core::Expected<std::unique_ptr<TurnServer>, std::string> TurnServer::create(asio::any_io_executor executor,
                                                                           TurnServerConfig config) {
  if (config.realm.empty()) return core::unexpected(std::string(kNoRealm));
  if (config.listeners.empty()) return core::unexpected(std::string(kNoListener));
  // Runs over all listeners before any generator is validated, since the later loop dereferences
  // these pointers.
  for (const ListenerConfig& listener : config.listeners) {
    if (!listener.socket || !listener.relay_address_generator) {
      return core::unexpected(std::string(kListenerIncomplete));
    }
  }
  if (!config.auth_handler) return core::unexpected(std::string(kNoAuthHandler));
  const auto zero = std::chrono::seconds(0);
  if (config.allocation_lifetime <= zero || config.max_allocation_lifetime < config.allocation_lifetime ||
      config.permission_lifetime <= zero || config.channel_bind_lifetime <= zero || config.nonce_lifetime <= zero) {
    return core::unexpected(std::string(kBadLifetimes));
  }
  if (config.even_port_range.low > config.even_port_range.high) return core::unexpected(std::string(kBadPortRange));
  for (const ListenerConfig& listener : config.listeners) {
    if (auto valid = listener.relay_address_generator->validate(); !valid) return core::unexpected(valid.error());
  }
  // Built once every check has passed, so a refused configuration starts no task.
  auto impl = std::make_shared<Impl>(std::move(executor), std::move(config));
  impl->start();
  return std::unique_ptr<TurnServer>(new TurnServer(std::move(impl)));
}

TurnServer::TurnServer(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

namespace {

// The server's public operations hop onto its strand through these: each keeps the server alive
// until it is done. (They are functions rather than lambdas: a lambda temporary inside a co_await
// expression is destroyed twice by GCC 12.)
asio::awaitable<void> close_task(std::shared_ptr<TurnServer::Impl> impl) { co_await impl->close_on_strand(); }

// The response buffer lives in this coroutine's frame and outgoing may point into it, so the send
// is awaited before the frame ends. The datagram is not copied: the caller's bytes must last until
// the operation resumes.
asio::awaitable<void> process_task(std::shared_ptr<TurnServer::Impl> impl, std::size_t listener,
                                   std::span<const std::uint8_t> datagram, udp::endpoint source) {
  ResponseBuffer response;
  const Outgoing outgoing = impl->process(listener, datagram, source, response);
  co_await outgoing.send();
}

asio::awaitable<std::size_t> count_task(std::shared_ptr<TurnServer::Impl> impl) { co_return impl->allocations.size(); }

}  // namespace

// A destructor cannot await, so closing is only started here; the task's copy of m_impl keeps the
// state until it is done.
TurnServer::~TurnServer() {
  if (!m_impl) return;
  asio::co_spawn(m_impl->strand, close_task(m_impl), Impl::CloseFinished{});
}

asio::awaitable<void> TurnServer::close() {
  auto operation = asio::co_spawn(m_impl->strand, close_task(m_impl), asio::use_awaitable);
  co_await std::move(operation);
}

void TurnServer::close_and_wait() {
  asio::co_spawn(m_impl->strand, close_task(m_impl), asio::use_future).get();
}

asio::awaitable<void> TurnServer::handle_datagram(std::size_t listener, std::span<const std::uint8_t> datagram,
                                                  udp::endpoint source) {
  // Ends quietly on an index past the last listener, because process indexes the list without a
  // check of its own.
  if (listener >= m_impl->config.listeners.size()) co_return;
  auto operation = asio::co_spawn(m_impl->strand, process_task(m_impl, listener, datagram, source), asio::use_awaitable);
  co_await std::move(operation);
}

// Counted on the strand, where the map is changed, so the size is not read in the middle of a
// change.
asio::awaitable<std::size_t> TurnServer::allocation_count() {
  auto operation = asio::co_spawn(m_impl->strand, count_task(m_impl), asio::use_awaitable);
  co_return co_await std::move(operation);
}

}  // namespace palvony::turn
