// The platform calls that only tests make, implemented by each backend's for_tests.cpp: an object
// of its own that the library never links (build.library_test_code checks).
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace qv::platform
