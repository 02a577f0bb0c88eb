// The relay node's shared state, one per process: the generation counter that ends a running
// heartbeat task, the running TURN server and its policy, the status the page reads, the instance
// identifier, and the locks that serialise starting and stopping. Also the address test that
// decides which IPv4 addresses count as public.
//
//   relay::RelayNode node(runtime.executor());            // stopped
//   node.status()                                          // {"stopped", 0, 0}
//   co_await relay::stop_relay(node);                      // every port of the node freed
//
// Lock order: start_lock, then task_slot, server_slot, policy_slot, a policy's lease lock,
// status_text; instance_id is taken alone. The first three are asynchronous and may be held across
// waits; the others are held only to copy or replace a value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/generation.hpp"
#include "relay/async_lock.hpp"
#include "relay/relay_policy.hpp"
#include "turn/turn_server.hpp"

namespace palvony::relay {

namespace asio = boost::asio;

// False for IPv6 and for the IPv4 blocks that never name a public host: this network, private,
// shared, loopback, link-local, 192.0.0.0/16, 192.2.0.0/16, benchmarking, documentation,
// multicast and everything above.
bool is_public_ipv4(const asio::ip::address& address);
bool is_public_ipv4(const asio::ip::address_v4& address);

// The running TURN server, if any. Its lock is held while a server is closed.
class ServerSlot {
 public:
  explicit ServerSlot(asio::any_io_executor executor) : m_mutex(std::move(executor)) {}

  // Takes the server out and closes it, resuming once the close has finished.
  asio::awaitable<void> close_server();
  // Puts `server` in; a server still found there is dropped (it closes on its own).
  asio::awaitable<void> put(std::unique_ptr<turn::TurnServer> server);
  asio::awaitable<bool> holds_server();

 private:
  AsyncMutex m_mutex;
  std::unique_ptr<turn::TurnServer> m_server;  // guarded by m_mutex
};

// The policy of the running TURN server, if any.
class PolicySlot {
 public:
  std::shared_ptr<RelayPolicy> get() const;
  void put(std::shared_ptr<RelayPolicy> policy);
  // Takes the policy out and retires it, under the slot's lock: hooks that still hold it refuse
  // everything from then on.
  void retire();

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<RelayPolicy> m_policy;
};

// The text reported as the node's state; empty until the first start or stop.
class StatusText {
 public:
  std::string get() const;
  void set(std::string_view text);

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
};

// What stop_relay needs of a running heartbeat task: a way to cancel it and to learn that it has
// ended. Cancelling abandons its heartbeat request or sleep at once.
class RelayTaskHandle {
 public:
  explicit RelayTaskHandle(asio::any_io_executor executor) : m_cancel(executor), m_ended(executor) {}

  void cancel() { m_cancel.raise(); }
  bool cancelled() const { return m_cancel.raised(); }
  asio::awaitable<void> cancellation() { return m_cancel.wait(); }

  // Called once by the task's completion handler.
  void mark_ended() { m_ended.raise(); }
  bool ended() const { return m_ended.raised(); }
  asio::awaitable<void> wait_ended() { return m_ended.wait(); }

 private:
  Signal m_cancel;
  Signal m_ended;
};

// What desktop_relay_status answers.
struct RelayStatus {
  std::string state;
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
};

class RelayNode {
 public:
  // Stopped, with no task, server or policy. `executor` serves the node's asynchronous locks.
  explicit RelayNode(asio::any_io_executor executor);
  RelayNode(const RelayNode&) = delete;
  RelayNode& operator=(const RelayNode&) = delete;

  // Never waits: copies the status text ("stopped" while empty) and reads the current policy's
  // counters (0 without one).
  RelayStatus status() const;

  // The instance identifier, made on first use (a version-4 UUID, lower-case, hyphenated) and the
  // same until the process ends; none when the system's entropy cannot be read.
  std::optional<std::string> instance_id();

  // Shared with a running RelayTask, which holds its own references.
  const std::shared_ptr<core::GenerationCounter> generation;
  const std::shared_ptr<ServerSlot> server_slot;
  const std::shared_ptr<StatusText> status_text;
  const std::shared_ptr<PolicySlot> policy_slot;

  // Serialises desktop_relay_start and desktop_relay_stop.
  AsyncMutex start_lock;

  // The current task's handle, under its asynchronous lock.
  AsyncMutex task_slot;
  std::shared_ptr<RelayTaskHandle> task;  // guarded by task_slot

 private:
  std::mutex m_instance_mutex;
  std::optional<std::string> m_instance_id;  // guarded by m_instance_mutex
};

// Stops the node: advances the generation, cancels the task and waits until it has ended, closes
// the TURN server, retires the policy and sets the status to "stopped". When it resumes, no port
// of the node is bound any more. The caller holds start_lock.
asio::awaitable<void> stop_relay(RelayNode& node);

}  // namespace palvony::relay
