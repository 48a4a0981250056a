// The one adapter per process. Its creation and its Release take turns under the process-wide
// lock: the instance pointer and the Release under way change only there. A Release holds the
// lock only to take the adapter out of reach and to say that it has finished, never while it
// waits for the exports in flight or while the center releases; a call that needs an adapter
// meanwhile waits for that Release and then builds a fresh one. The exports reach the adapter
// through ExportFrame (core/call_frames.h), which keeps it alive for them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/mutex.h"

namespace qv {

template <typename T>
class Singleton {
 public:
  // The adapter now reachable, or null (none yet, or a Release under way).
  static T* Current() noexcept { return instance_.load(std::memory_order_seq_cst); }

  // The adapter, created when there is none; the common path is one acquire load. The address is
  // published only after construction has finished. Nothing keeps the adapter alive beside a
  // Release: the exports use ExportFrame.
  static T* Instance() {
    if (T* existing = instance_.load(std::memory_order_acquire)) return existing;
    for (;;) {
      {
        Lock lock(&ProcessMutex());
        if (T* existing = instance_.load(std::memory_order_relaxed)) return existing;
        if (releasing_ == nullptr) {
          auto created = std::make_unique<T>();  // freed again if construction throws
          T* made = created.release();
          instance_.store(made, std::memory_order_seq_cst);
          return made;
        }
      }
      WaitForRelease();
    }
  }

  // Release: ends the current adapter (only when it is `expected`, if given). It is taken out of
  // reach first; then this waits until no export runs on it any more, and tears it down: its
  // Teardown() (the center's ReleaseCenter), then the adapter is freed, or given to T::Keep when
  // its teardown failed. A Release that finds another under way returns after that one.
  static void Destroy(T* expected = nullptr) {
    T* ending = nullptr;
    for (;;) {
      {
        Lock lock(&ProcessMutex());
        if (releasing_ == nullptr) {
          ending = instance_.load(std::memory_order_relaxed);
          if (ending == nullptr || (expected != nullptr && ending != expected)) return;
          instance_.store(nullptr, std::memory_order_seq_cst);
          releasing_ = ending;
          break;
        }
      }
      WaitForRelease();
    }
    T::WaitUntilUnused(ending);
    if (ending->Teardown()) {
      delete ending;
    } else {
      T::Keep(ending);
    }
    Lock lock(&ProcessMutex());
    releasing_ = nullptr;
  }

  // In a forked child: a Release that a thread of the parent had under way will never finish
  // there. Its adapter is left as it is; the child's next call builds a fresh one.
  static void ForgetReleaseInChild() noexcept { releasing_ = nullptr; }

 protected:
  Singleton() = default;
  ~Singleton() = default;  // deleted as T, never through this base

 private:
  // A Release under way can take as long as the center needs to stop; this path is taken only
  // then.
  static void WaitForRelease() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

  static inline std::atomic<T*> instance_{nullptr};
  static inline T* releasing_ = nullptr;  // under the process-wide lock
};

}  // namespace qv
