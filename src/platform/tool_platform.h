// What our host tools (qvhost) need from the operating system beyond the library's own needs.
// Built into qv_platform_tools, never into the library.
#pragma once

#include <string>

namespace qv::platform {

// The file version of a module without loading it: on Windows the VERSIONINFO's fixed file
// version ("1.0.0.0", GetFileVersionInfoW / VerQueryValueW); on POSIX the version a versioned
// shared-object name carries once links are followed ("libQuenvar.so.1.2.3" -> "1.2.3"). Empty
// when the file has none; `reason` then says why when it is given.
std::u16string FileVersion(const std::u16string& path, std::u16string* reason = nullptr);

// From now on a stop request no longer ends the process: Ctrl+C, Ctrl+Break and the console's
// close event (Windows), SIGINT and SIGTERM (POSIX) call `onStop` on a thread of its own, never
// inside a signal handler, so it may lock and notify. The caller does its cleanup on its own
// thread and then calls StopRequestHandled: Windows ends the process once the close event's
// handler returns, so that handler waits for it (a few seconds at most).
void CatchStopRequests(void (*onStop)());
void StopRequestHandled();

}  // namespace qv::platform
