// The platform calls that only tests make (marked "For tests" in platform.h): the locale switches
// that Windows does not have, and a thread with a chosen stack. An object of their own, so the
// library never links them.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

bool UseCLocaleOnThisThread() { return false; }
bool UseLocaleOnThisThread(const char* /*name*/) { return false; }

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI RunThreadStart(LPVOID p) {
  auto* s = static_cast<ThreadStart*>(p);
  s->fn(s->arg);
  return 0;
}
}  // namespace

bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg,
                          uint32_t waitMilliseconds) {
  // Owned by the thread once it runs: a thread that outlives the wait must not use freed memory.
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (start == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, stackBytes, RunThreadStart, start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  bool finished = WaitForSingleObject(thread, waitMilliseconds) == WAIT_OBJECT_0;
  CloseHandle(thread);
  if (finished) delete start;
  return finished;
}

namespace {
// One argument as CommandLineToArgvW reads it back.
void AppendQuoted(std::u16string& line, const std::u16string& arg) {
  line += u'"';
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    line.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, u'\\');
  line += u'"';
}
}  // namespace

ProcessOutcome RunProcess(const std::u16string& program, const std::vector<std::u16string>& args,
                          uint32_t waitMilliseconds) {
  std::u16string line;
  AppendQuoted(line, program);
  for (const auto& a : args) {
    line += u' ';
    AppendQuoted(line, a);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(win32::W(program), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &si, &pi))
    return {};
  CloseHandle(pi.hThread);
  ProcessOutcome out;
  out.started = true;
  if (WaitForSingleObject(pi.hProcess, waitMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    out.finished = true;
    out.signalled = code >= 0xC0000000u;
    out.code = static_cast<int>(code);
  }
  CloseHandle(pi.hProcess);
  return out;
}

int ForkProcess() { return -1; }
ProcessOutcome WaitForChild(int /*pid*/) { return {}; }
bool MakeFifo(const std::u16string& /*path*/) { return false; }

}  // namespace qv::platform
