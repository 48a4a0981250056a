// The one adapter per process. The common path is one acquire load of the instance pointer; the
// lock is taken only while no instance exists, and the address is published only after
// construction has finished.
#pragma once

#include <atomic>
#include <memory>

#include "core/mutex.h"

namespace qv {

template <typename T>
class Singleton {
 public:
  static T* Instance() {
    T* existing = instance_.load(std::memory_order_acquire);
    if (existing != nullptr) return existing;
    Lock lock(&ProcessMutex());
    existing = instance_.load(std::memory_order_relaxed);
    if (existing == nullptr) {
      auto created = std::make_unique<T>();  // freed again if construction throws
      existing = created.release();
      instance_.store(existing, std::memory_order_release);
    }
    return existing;
  }

  // Ends the instance without a lock: the host calls this only while no other call runs. Its
  // Teardown() runs first, outside the destructor, so whatever it meets reaches the caller's
  // guard; an instance whose teardown failed goes to T::Keep instead of being freed.
  static void Destroy() {
    T* existing = instance_.load(std::memory_order_acquire);
    if (existing == nullptr) return;
    if (existing->Teardown()) {
      delete existing;
    } else {
      T::Keep(existing);
    }
    instance_.store(nullptr, std::memory_order_release);
  }

 protected:
  Singleton() = default;
  ~Singleton() = default;  // deleted as T, never through this base

 private:
  static inline std::atomic<T*> instance_{nullptr};
};

}  // namespace qv
