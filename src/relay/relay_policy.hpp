// What one accepted lease allows the relay node: which addresses may use it, until when, with which
// TURN secret and how much traffic. Shared by the TURN hooks, which consult it for every client,
// allocation and datagram, and by the node, which renews or retires it.
//
//   auto policy = relay::RelayPolicy::from_lease(lease, remaining);
//   policy->admits(source.address());   // false for everyone once retired or lapsed
//   policy->spend(datagram.size());     // the token-bucket charge of one datagram
//
// Thread contract: every operation may be called from any thread. The bucket lock and the lease
// lock are held only for a few steps and never together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/clock.hpp"
#include "relay/claims.hpp"

namespace palvony::relay {

// Charged to the bucket for every datagram besides its payload, for headers.
inline constexpr double kPacketOverheadBytes = 64;

class RelayPolicy {
 public:
  // `max_bps` in bits per second; the lease holds for `remaining` from now on the monotonic clock.
  // `clock` must outlive the policy.
  RelayPolicy(std::string turn_secret, const std::vector<boost::asio::ip::address>& peers, std::uint64_t max_bps,
              std::chrono::seconds remaining, const core::Clock& clock = core::Clock::real());
  RelayPolicy(const RelayPolicy&) = delete;
  RelayPolicy& operator=(const RelayPolicy&) = delete;

  // From an accepted lease: its `turnSecret`, `peers` and `maxBps`.
  static std::shared_ptr<RelayPolicy> from_lease(const Claims& lease, std::chrono::seconds remaining,
                                                 const core::Clock& clock = core::Clock::real());

  // Ends the lease now: every hook refuses from then on.
  void retire();
  // Moves the deadline to `remaining` from now, for a renewed lease.
  void renew(std::chrono::seconds remaining);

  // True while the lease holds and `address` is one of its peers (same family and bytes).
  bool admits(const boost::asio::ip::address& address) const;

  // Charges one relayed datagram of `payload_bytes` to the bucket, with kPacketOverheadBytes on top;
  // false when the bucket cannot pay it, in which case the datagram is to be dropped.
  bool spend(std::size_t payload_bytes);

  // A copy of the TURN secret, a credential: never log it.
  std::string turn_secret() const;

  // Payload bytes of the relayed datagrams charged so far (what spend was paid for, without the
  // overhead).
  std::uint64_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }
  // Relay allocations currently open (see CountedAllocation).
  std::uint64_t allocations() const { return m_allocations.load(std::memory_order_relaxed); }

  const core::Clock& clock() const { return m_clock; }

 private:
  friend class CountedAllocation;

  const core::Clock& m_clock;

  // Guarded by m_bucket_mutex.
  mutable std::mutex m_bucket_mutex;
  double m_tokens = 0;
  const double m_rate;  // bytes per second
  std::chrono::steady_clock::time_point m_last_refill;

  // Guarded by m_lease_mutex.
  mutable std::mutex m_lease_mutex;
  std::string m_turn_secret;
  std::chrono::steady_clock::time_point m_deadline;
  std::unordered_set<boost::asio::ip::address> m_peers;

  std::atomic<std::uint64_t> m_bytes{0};
  std::atomic<std::uint64_t> m_allocations{0};
};

// One relay allocation counted against a policy's quota, from `reserve` until it is destroyed.
class CountedAllocation {
 public:
  // Counts one more allocation unless `quota` are already counted. The count is an atomic
  // increment undone when the old value was at the quota, so it may pass the quota for an instant
  // but never admits more.
  static std::optional<CountedAllocation> reserve(std::shared_ptr<RelayPolicy> policy, std::uint64_t quota);

  CountedAllocation(CountedAllocation&& other) noexcept = default;
  CountedAllocation& operator=(CountedAllocation&& other) noexcept;
  ~CountedAllocation();

  const std::shared_ptr<RelayPolicy>& policy() const { return m_policy; }

 private:
  explicit CountedAllocation(std::shared_ptr<RelayPolicy> policy) : m_policy(std::move(policy)) {}
  void release();

  std::shared_ptr<RelayPolicy> m_policy;
};

}  // namespace palvony::relay
