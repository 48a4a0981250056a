// The platform calls that only tests make, implemented by each backend's for_tests.cpp: an object
// of its own that the library never links (build.library_test_code checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

// Puts the calling thread into the "C" locale (ASCII) on POSIX; Windows has no such per-thread
// switch for CP_THREAD_ACP here and answers false.
bool UseCLocaleOnThisThread();
// Puts the calling thread into the named locale (false when it is not installed). Windows:
// SetThreadLocale to a locale whose ANSI code page is the one named, for "cp932", "cp936",
// "cp1252" and the POSIX names of those code pages ("ja_JP.SHIFT_JIS", "zh_CN.GBK",
// "en_US.CP1252").
bool UseLocaleOnThisThread(const char* name);

// Runs fn(arg) on a new thread whose stack is `stackBytes` (a pthread stack size; on Windows a
// stack reservation) and waits for it at most `waitMilliseconds`. False when the thread could not
// be started or has not finished in time (it is then left running).
bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg,
                          uint32_t waitMilliseconds);

// Runs fn(arg) while this thread holds the library's lock of that order (POSIX; false on Windows,
// which has no fork, and when no lock of that order was built).
bool WhileLockHeld(LockOrder order, void (*fn)(void*), void* arg);

// How a child process ended.
struct ProcessOutcome {
  bool started = false;
  bool finished = false;   // false: still running after the wait, and then killed
  bool signalled = false;  // ended by a signal (POSIX) or an exception code (Windows)
  int code = -1;           // exit code, or the signal / exception number
};
// Runs `program` with `args` (each one argument) and waits at most `waitMilliseconds`; a child
// that has not ended by then is killed.
ProcessOutcome RunProcess(const std::u16string& program, const std::vector<std::u16string>& args,
                          uint32_t waitMilliseconds);
// POSIX: fork() (-1 on Windows, and on failure); WaitForChild waits for a child forked so and
// gives its outcome; with a wait, a child that has not ended by then is killed (finished false).
int ForkProcess();
ProcessOutcome WaitForChild(int pid);
ProcessOutcome WaitForChild(int pid, uint32_t waitMilliseconds);
// POSIX: makes a FIFO (false on Windows).
bool MakeFifo(const std::u16string& path);
// A second name for the file `from` (link / CreateHardLinkW); false where there is one already.
bool MakeHardLink(const std::u16string& from, const std::u16string& to);

}  // namespace qv::platform
