// The process-wide lock that guards the creation of the adapter: the adapter's one lock, named as
// the host contract documents it.
#pragma once

#include "platform/platform.h"

namespace qv {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class Lock;
  platform::CriticalSection section_{platform::LockOrder::kAdapter};
};

// Scoped: leaves the mutex also when an exception passes through.
class Lock {
 public:
  explicit Lock(Mutex* mutex) : held_(mutex->section_) {}
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  platform::CriticalSectionLock held_;
};

// The one process-wide mutex, constructed when the library is loaded.
Mutex& ProcessMutex();

}  // namespace qv
