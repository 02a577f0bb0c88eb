#include "turn/allocation.hpp"

#include <algorithm>

namespace palvony::turn {

std::size_t FiveTupleHash::operator()(const FiveTuple& tuple) const {
  const auto ip = tuple.client.address();
  std::size_t hash = tuple.listener * 0x9E3779B97F4A7C15ull;
  if (ip.is_v4()) {
    hash ^= ip.to_v4().to_uint();
  } else {
    const auto bytes = ip.to_v6().to_bytes();
    for (std::uint8_t b : bytes) hash = hash * 131 + b;
  }
  hash ^= std::size_t{tuple.client.port()} << 32;
  // A final mix so that neighbouring ports do not share buckets.
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 32;
  return hash;
}

bool Allocation::permits(const asio::ip::address& peer, TimePoint now) const {
  for (const Permission& permission : m_permissions) {
    if (permission.peer == peer) return now < permission.expires;
  }
  return false;
}

bool Allocation::can_add_permission(const asio::ip::address& peer) const {
  if (m_permissions.size() < kMaxPermissions) return true;
  return std::any_of(m_permissions.begin(), m_permissions.end(),
                     [&](const Permission& permission) { return permission.peer == peer; });
}

void Allocation::add_permission(const asio::ip::address& peer, TimePoint expires) {
  for (Permission& permission : m_permissions) {
    if (permission.peer == peer) {
      permission.expires = expires;
      return;
    }
  }
  m_permissions.push_back(Permission{peer, expires});
}

const ChannelBinding* Allocation::channel_by_number(std::uint16_t number, TimePoint now) const {
  for (const ChannelBinding& channel : m_channels) {
    if (channel.number == number && now < channel.expires) return &channel;
  }
  return nullptr;
}

const ChannelBinding* Allocation::channel_by_peer(const udp::endpoint& peer, TimePoint now) const {
  for (const ChannelBinding& channel : m_channels) {
    if (channel.peer == peer && now < channel.expires) return &channel;
  }
  return nullptr;
}

Allocation::BindCheck Allocation::check_bind(std::uint16_t number, const udp::endpoint& peer, TimePoint now) const {
  bool exists = false;
  for (const ChannelBinding& channel : m_channels) {
    if (now >= channel.expires) continue;
    if (channel.number == number && channel.peer != peer) return BindCheck::ChannelTaken;
    if (channel.peer == peer && channel.number != number) return BindCheck::PeerTaken;
    if (channel.number == number) exists = true;
  }
  if (!exists && m_channels.size() >= kMaxChannels) {
    // Expired entries count until pruned; the next prune frees them.
    return BindCheck::Full;
  }
  return BindCheck::Allowed;
}

void Allocation::bind_channel(std::uint16_t number, const udp::endpoint& peer, TimePoint expires) {
  for (ChannelBinding& channel : m_channels) {
    // An expired binding of the same number or peer is replaced in place.
    if (channel.number == number || channel.peer == peer) {
      channel = ChannelBinding{number, peer, expires};
      return;
    }
  }
  m_channels.push_back(ChannelBinding{number, peer, expires});
}

void Allocation::prune(TimePoint now) {
  std::erase_if(m_permissions, [now](const Permission& permission) { return now >= permission.expires; });
  std::erase_if(m_channels, [now](const ChannelBinding& channel) { return now >= channel.expires; });
}

}  // namespace palvony::turn
