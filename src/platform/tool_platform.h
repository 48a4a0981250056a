// What our host tools (qvhost) need from the operating system beyond the library's own needs.
// Built into qv_platform_tools, never into the library.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// The file version of a module without loading it: on Windows the VERSIONINFO's fixed file
// version ("1.0.0.0", GetFileVersionInfoW / VerQueryValueW); on POSIX the version a versioned
// shared-object name carries once links are followed ("libQuenvar.so.1.2.3" -> "1.2.3"). Empty
// when the file has none; `reason` then says why when it is given.
std::u16string FileVersion(const std::u16string& path, std::u16string* reason = nullptr);

// Why the system's loader would not find `name`, a module that a module in `importerFolder`
// (ending with a separator) imports; empty when it finds it. Looks beside the importer, then in
// `searchFolders` (POSIX: the importer's run paths, $ORIGIN expanded), then where the system looks
// for any module (Windows: the system folders and PATH, the file mapped as data only; POSIX:
// LD_LIBRARY_PATH, the loader's cache and its default folders). Runs no code of the module.
std::u16string MissingImport(const std::u16string& name, const std::u16string& importerFolder,
                             const std::vector<std::u16string>& searchFolders);

// Whether this process may create files in `folder` (ending with a separator), asked without
// creating anything: POSIX, the log writer's own test (access(W_OK | X_OK), which answers as the
// file system will: a read-only mount refuses root too); Windows, whose writer simply tries, the
// folder opened for adding a file (an access check, nothing is added) on a volume that is not
// read-only. Empty when it may; else why not.
std::u16string FolderNotWritable(const std::u16string& folder);

// True inside Wine (ntdll exports wine_get_version); always false on POSIX.
bool RunningUnderWine();

// From now on a stop request no longer ends the process: Ctrl+C, Ctrl+Break and the console's
// close event (Windows), SIGINT and SIGTERM (POSIX) call `onStop` on a thread of its own, never
// inside a signal handler, so it may lock and notify. The caller does its cleanup on its own
// thread and then calls StopRequestHandled: Windows ends the process once the close event's
// handler returns, so that handler waits for it (a few seconds at most).
void CatchStopRequests(void (*onStop)());
void StopRequestHandled();

}  // namespace qv::platform
