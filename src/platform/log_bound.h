// The size limit's rule, which both backends of LogFile apply under their locks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::platform::log_bound {

// True when an entry of `entry` bytes does not fit a log of `current` bytes under `maxBytes`
// (0: no limit). An empty log takes any entry, however large.
inline bool Over(uint64_t current, size_t entry, uint64_t maxBytes) {
  return maxBytes != 0 && current > 0 && (current >= maxBytes || entry > maxBytes - current);
}

// Without a usable lock file: how often an entry follows a log that other processes keep rotating
// under it (each attempt follows a whole file of entries) before it is dropped.
inline constexpr int kOwnLockAttempts = 64;

}  // namespace qv::platform::log_bound
