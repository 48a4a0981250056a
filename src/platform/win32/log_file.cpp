// Append-only files on Windows: the plain one, and the primitives of the library's log (its
// protocol is platform/log_files.cpp).
#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/log_backend.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

using win32::W;

// ---- Append-only file ------------------------------------------------------------------------

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::u16string& path) {
  Close();
  HANDLE h =
      CreateFileW(W(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool AppendFile::Write(const char* data, size_t size) {
  if (handle_ == nullptr) return false;
  // Appends from several processes sharing one log stay whole lines: Wine does not make
  // FILE_APPEND_DATA writes atomic across processes, so the entry is written under a file lock.
  HANDLE h = static_cast<HANDLE>(handle_);
  OVERLAPPED whole{};
  bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
  bool ok = true;
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      ok = false;
      break;
    }
    data += written;
    size -= written;
  }
  if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  return ok;
}

void AppendFile::Close() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// ---- The log's primitives ---------------------------------------------------------------------
// Every handle shares read, write and delete, so the log can be renamed while other processes
// hold it. The file locks are LockFileEx on the whole file; the kernel drops them when the holder
// closes the handle or dies. Folders take no byte-range lock, so a folder's lock is a named mutex
// of its identity, which the kernel releases (abandoned) when its holder dies.

namespace log_backend {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE H(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle AsHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? kNone : reinterpret_cast<Handle>(h);
}

Identity IdentityOfHandle(HANDLE h, bool* ok) {
  BY_HANDLE_FILE_INFORMATION info{};
  *ok = GetFileInformationByHandle(h, &info) != 0;
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

const bool kWholeAppends = false;

uint32_t ProcessGeneration() { return 0; }

LogPathKind Inspect(const std::u16string& path) {
  const DWORD attrs = GetFileAttributesW(W(path));
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? LogPathKind::kMissing
               : LogPathKind::kUnopenable;
  }
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return LogPathKind::kLink;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return LogPathKind::kFolder;
  if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return LogPathKind::kOther;
  // An open for reading shows whether another process's sharing or the file's access rights
  // leave it to this one; it changes nothing.
  HANDLE h = CreateFileW(W(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LogPathKind::kUnopenable;
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  if (!disk) return LogPathKind::kOther;
  return (attrs & FILE_ATTRIBUTE_READONLY) != 0 ? LogPathKind::kReadOnly : LogPathKind::kFile;
}

bool CanCreateIn(const std::u16string&) { return true; }

bool CanLockFolder(const std::u16string&) { return true; }

Handle OpenLog(const std::u16string& path, Identity* id, uint64_t* size) {
  HANDLE h = CreateFileW(W(path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNone;
  bool ok = GetFileType(h) == FILE_TYPE_DISK;
  if (ok) *id = IdentityOfHandle(h, &ok);
  if (ok) ok = Size(reinterpret_cast<Handle>(h), size);
  if (!ok) {
    CloseHandle(h);
    return kNone;
  }
  return reinterpret_cast<Handle>(h);
}

Handle OpenLockFile(const std::u16string& path) {
  // LockFileEx takes a handle opened for reading alone: a read-only lock file serves too.
  HANDLE h = CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(W(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNone;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileType(h) != FILE_TYPE_DISK ||
      (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
       (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)) {
    CloseHandle(h);
    return kNone;
  }
  return reinterpret_cast<Handle>(h);
}

Handle OpenFolderLock(const std::u16string& folder) {
  HANDLE dir = CreateFileW(W(folder), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return kNone;
  bool ok = false;
  const Identity id = IdentityOfHandle(dir, &ok);
  CloseHandle(dir);
  if (!ok) return kNone;
  wchar_t name[96];
  swprintf(name, 96, L"Local\\Quenvar.log-%08llx-%016llx",
           static_cast<unsigned long long>(id.volume), static_cast<unsigned long long>(id.index));
  return AsHandle(CreateMutexW(nullptr, FALSE, name));
}

bool Lock(Handle h, LogLock kind) {
  if (kind == LogLock::kFolder) {
    // An abandoned mutex (its holder died) is this thread's now, as a released one would be.
    const DWORD r = WaitForSingleObject(H(h), INFINITE);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  OVERLAPPED whole{};
  return LockFileEx(H(h), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void Unlock(Handle h, LogLock kind) {
  if (kind == LogLock::kFolder) {
    ReleaseMutex(H(h));
    return;
  }
  OVERLAPPED whole{};
  UnlockFileEx(H(h), 0, MAXDWORD, MAXDWORD, &whole);
}

void Close(Handle h) { CloseHandle(H(h)); }

bool Size(Handle h, uint64_t* size) {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(H(h), &length)) return false;
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool IdentityOf(const std::u16string& path, Identity* id) {
  // An open of the path: Windows cannot tell cheaply which file a path names.
  HANDLE named = CreateFileW(W(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  *id = IdentityOfHandle(named, &ok);
  CloseHandle(named);
  return ok;
}

bool Write(Handle h, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(H(h), data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

namespace {
bool SetEnd(HANDLE w, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(w, at, nullptr, FILE_BEGIN) && SetEndOfFile(w);
}
}  // namespace

bool Truncate(Handle h, uint64_t size) {
  // The log's own handle only appends: one that may set the end of the file is opened from it.
  HANDLE w = ReOpenFile(H(h), GENERIC_WRITE, kShareAll, 0);
  if (w == INVALID_HANDLE_VALUE) return false;
  const bool ok = SetEnd(w, size);
  CloseHandle(w);
  return ok;
}

void Extend(const std::u16string& path, uint64_t size) {
  HANDLE w = CreateFileW(W(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (w == INVALID_HANDLE_VALUE) return;
  uint64_t now = 0;
  if (GetFileType(w) == FILE_TYPE_DISK && Size(reinterpret_cast<Handle>(w), &now) && now < size &&
      size <= static_cast<uint64_t>(INT64_MAX))
    SetEnd(w, size);
  CloseHandle(w);
}

bool Replace(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool SetAside(const std::u16string& from, const std::u16string& to) {
  // A file still open can be renamed, since every opener shares delete.
  return MoveFileExW(W(from), W(to), 0) != 0;
}

bool RemoveFile(const std::u16string& path) {
  const DWORD attrs = GetFileAttributesW(W(path));
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(W(path), attrs & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(W(path)) != 0;
}

}  // namespace log_backend

}  // namespace qv::platform
