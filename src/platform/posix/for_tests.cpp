// The platform calls that only tests make (for_tests.h): per-thread locale switches and a thread
// with a chosen stack. An object of their own, so the library never links them.
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/for_tests.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/posix/process.h"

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

namespace {
ProcessOutcome OutcomeOf(int status) {
  ProcessOutcome out;
  out.started = true;
  out.finished = true;
  if (WIFSIGNALED(status)) {
    out.signalled = true;
    out.code = WTERMSIG(status);
  } else {
    out.code = WEXITSTATUS(status);
  }
  return out;
}
}  // namespace

namespace {
// Waits for `pid` at most `waitMilliseconds`; kills it when it has not ended by then.
ProcessOutcome WaitOrKill(pid_t pid, uint32_t waitMilliseconds) {
  for (uint32_t waited = 0;; waited += 5) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return OutcomeOf(status);
    if (r < 0 && errno != EINTR) return {};
    if (waited >= waitMilliseconds) break;
    struct timespec pause {
      0, 5000000
    };
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessOutcome out;
  out.started = true;
  return out;
}
}  // namespace

ProcessOutcome RunProcess(const std::u16string& program, const std::vector<std::u16string>& args,
                          uint32_t waitMilliseconds) {
  std::vector<std::string> bytes{posix::PathToNative(program)};
  for (const auto& a : args) bytes.push_back(posix::PathToNative(a));
  std::vector<char*> argv;
  for (auto& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, bytes[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return {};
  return WaitOrKill(pid, waitMilliseconds);
}

int ForkProcess() { return static_cast<int>(fork()); }

ProcessOutcome WaitForChild(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != static_cast<pid_t>(pid)) return {};
  return OutcomeOf(status);
}

ProcessOutcome WaitForChild(int pid, uint32_t waitMilliseconds) {
  return WaitOrKill(static_cast<pid_t>(pid), waitMilliseconds);
}

bool WhileLockHeld(LockOrder order, void (*fn)(void*), void* arg) {
  CriticalSection* lock = ForkLocks::Find(order);
  if (lock == nullptr) return false;
  ForkLocks::Enter(*lock);
  fn(arg);
  ForkLocks::Leave(*lock);
  return true;
}

bool MakeFifo(const std::u16string& path) {
  return mkfifo(posix::PathToNative(path).c_str(), 0644) == 0;
}

bool MakeHardLink(const std::u16string& from, const std::u16string& to) {
  return link(posix::PathToNative(from).c_str(), posix::PathToNative(to).c_str()) == 0;
}

}  // namespace qv::platform
