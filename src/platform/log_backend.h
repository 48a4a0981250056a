// What each backend provides for the log's protocol (log_files.cpp): plain operations on files,
// locks and names, and nothing of the protocol itself. Shared by the platform layer only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/log_files.h"

namespace qv::platform::log_backend {

// A descriptor (POSIX) or a handle (Windows); kNone for none.
using Handle = intptr_t;
inline constexpr Handle kNone = -1;

using Identity = FileIdentity;

// True where appends from several processes stay whole without a lock (POSIX O_APPEND); Wine
// does not make FILE_APPEND_DATA writes atomic across processes.
extern const bool kWholeAppends;
// Changes in a forked child (POSIX), whose descriptions, and with them its locks, are its
// parent's until it opens its own; constant on Windows.
uint32_t ProcessGeneration();

// What `path` is, from its attributes alone (a link is not followed): opens nothing for
// writing, creates and locks nothing.
LogPathKind Inspect(const std::u16string& path);
// Whether a writer could create a file in `folder` and lock the folder itself, from attributes.
bool CanCreateIn(const std::u16string& folder);
bool CanLockFolder(const std::u16string& folder);

// The log, opened to append and created when missing; a regular file only, never waited on (a
// FIFO fails). `id` and `size` get its identity and size.
Handle OpenLog(const std::u16string& path, Identity* id, uint64_t* size);
// The lock file, created when missing, opened read-only when it cannot be written; a regular
// file only, no link followed.
Handle OpenLockFile(const std::u16string& path);
// The folder's own lock object (`folder` with its trailing separator).
Handle OpenFolderLock(const std::u16string& folder);
// Waits for the exclusive lock of `h`, held as `kind` says (the lock file or the log: a file
// lock on the whole file; the folder: POSIX flock on it, Windows its named mutex).
bool Lock(Handle h, LogLock kind);
void Unlock(Handle h, LogLock kind);
void Close(Handle h);

bool Size(Handle h, uint64_t* size);
bool IdentityOf(const std::u16string& path, Identity* id);
// The whole block, across short writes.
bool Write(Handle h, const char* data, size_t size);
// Cuts the file held back to `size` bytes.
bool Truncate(Handle h, uint64_t size);
// Makes the regular file at `path` (no link followed) at least `size` bytes long: the added
// bytes are zeros, which need no disk space where the file system keeps holes.
void Extend(const std::u16string& path, uint64_t size);

// Renames `from` to `to`, replacing a file there (POSIX rename, Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING).
bool Replace(const std::u16string& from, const std::u16string& to);
// Renames `from` (a file or a folder) to `to`, where nothing is.
bool SetAside(const std::u16string& from, const std::u16string& to);
// Removes a regular file, a read-only one too; on Windows one that is still open vanishes when
// its last handle closes.
bool RemoveFile(const std::u16string& path);

// Called just before a rotation replaces the backup; does nothing in the library (test builds
// keep the backup under another name).
void BeforeBackupReplaced(const std::u16string& backup);

}  // namespace qv::platform::log_backend
