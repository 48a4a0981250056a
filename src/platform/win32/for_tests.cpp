// The platform calls that only tests make (for_tests.h): the locale switches that Windows does not
// have, and a thread with a chosen stack. An object of their own, so the library never links them.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/for_tests.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

bool UseCLocaleOnThisThread() { return false; }

bool UseLocaleOnThisThread(const char* name) {
  // CP_THREAD_ACP follows the thread's locale: a locale whose ANSI code page is the one named.
  struct Named {
    const char* name;
    const char* posixName;
    LCID locale;
    UINT codePage;
  };
  static const Named kNamed[] = {{"cp932", "ja_JP.SHIFT_JIS", 0x0411, 932},
                                 {"cp936", "zh_CN.GBK", 0x0804, 936},
                                 {"cp1252", "en_US.CP1252", 0x0409, 1252}};
  for (const Named& n : kNamed) {
    if (std::strcmp(name, n.name) != 0 && std::strcmp(name, n.posixName) != 0) continue;
    CPINFOEXW info{};
    return SetThreadLocale(n.locale) && GetCPInfoExW(CP_THREAD_ACP, 0, &info) != 0 &&
           info.CodePage == n.codePage;
  }
  return false;
}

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
ProcessOutcome WaitForChild(int /*pid*/, uint32_t /*waitMilliseconds*/) { return {}; }
bool WhileLockHeld(LockOrder /*order*/, void (*)(void*), void* /*arg*/) { return false; }
bool MakeFifo(const std::u16string& /*path*/) { return false; }

bool MakeHardLink(const std::u16string& from, const std::u16string& to) {
  return CreateHardLinkW(win32::W(to), win32::W(from), nullptr) != 0;
}

}  // namespace qv::platform
