// Time-outs for the test programs' own servers. On a busy machine a client can
// go unscheduled for many seconds while it is merely slow, so only a peer that
// stays silent for minutes counts as hung.
#pragma once

#include <chrono>

namespace tavu::testing {

// Also the limit of a test's wait for an outcome from another thread.
inline constexpr std::chrono::seconds HUNG_PEER_TIMEOUT{300};

// Read and write time-outs of an httplib server (plain or TLS). The keep-alive
// time-out stays short: an idle pooled connection would otherwise hold one of
// the server's few threads for that long.
template <class Server>
Server& allow_slow_peers(Server& server) {
  const auto s = static_cast<time_t>(HUNG_PEER_TIMEOUT.count());
  server.set_read_timeout(s, 0);
  server.set_write_timeout(s, 0);
  return server;
}

}  // namespace tavu::testing
