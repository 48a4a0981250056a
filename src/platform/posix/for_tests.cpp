// The platform calls that only tests make (for_tests.h): per-thread locale switches and a thread
// with a chosen stack. An object of their own, so the library never links them.
#include <locale.h>
#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <new>

#include "platform/for_tests.h"

namespace qv::platform {

bool UseCLocaleOnThisThread() {
  // The locale object stays with the thread for its lifetime; one per calling thread.
  thread_local locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale != static_cast<locale_t>(nullptr) &&
         uselocale(cLocale) != static_cast<locale_t>(nullptr);
}

bool UseLocaleOnThisThread(const char* name) {
  // The thread keeps its latest locale until it ends or takes another one.
  struct Held {
    locale_t locale = static_cast<locale_t>(nullptr);
    ~Held() { Release(); }
    void Release() {
      if (locale == static_cast<locale_t>(nullptr)) return;
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(locale);
      locale = static_cast<locale_t>(nullptr);
    }
  };
  thread_local Held held;
  locale_t next = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (next == static_cast<locale_t>(nullptr)) return false;
  held.Release();
  if (uselocale(next) == static_cast<locale_t>(nullptr)) {
    freelocale(next);
    return false;
  }
  held.locale = next;
  return true;
}

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};
}  // namespace

bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg,
                          uint32_t waitMilliseconds) {
  // Owned by the thread once it runs: a thread that outlives the wait must not use freed memory.
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (start == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete start;
    return false;
  }
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* s = static_cast<ThreadStart*>(p);
                       s->fn(s->arg);
                       return nullptr;
                     },
                     start) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    delete start;
    return false;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += waitMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(waitMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) {
    pthread_detach(thread);
    return false;  // `start` stays with the running thread
  }
  delete start;
  return true;
}

}  // namespace qv::platform
