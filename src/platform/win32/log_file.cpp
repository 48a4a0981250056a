// Append-only files on Windows: the plain one, and the library's log, shared and rotated by every
// process that writes it.
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/log_bound.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

using log_bound::kOwnLockAttempts;
using log_bound::Over;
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

// ---- The library's log -----------------------------------------------------------------------
// Windows cannot tell cheaply which file a path names (that takes an open of the path, which
// costs more than the whole entry), so the lock file holds the rotation count: whoever rotates
// raises it, and a writer whose count is older reopens the log. Its bytes are only a hint: any
// other count (foreign bytes, an emptied file) costs one reopen. Without a usable lock file (a
// folder in its place, a read-only file) every entry is written under a lock on the log itself,
// after an open of the path has shown that it still names the file held.

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Holds the cross-process lock for its scope: the lock file's, or the log's own without one.
class FileLockScope {
 public:
  explicit FileLockScope(HANDLE h) : h_(h) {
    locked_ = LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_) != 0;
  }
  ~FileLockScope() {
    if (locked_) UnlockFileEx(h_, 0, MAXDWORD, MAXDWORD, &whole_);
  }
  FileLockScope(const FileLockScope&) = delete;
  FileLockScope& operator=(const FileLockScope&) = delete;

 private:
  HANDLE h_;
  OVERLAPPED whole_{};
  bool locked_ = false;
};

uint64_t ReadRotationCount(HANDLE lock) {
  uint64_t count = 0;
  OVERLAPPED at{};
  DWORD read = 0;
  if (!ReadFile(lock, &count, sizeof count, &read, &at) || read != sizeof count) return 0;
  return count;
}

void WriteRotationCount(HANDLE lock, uint64_t count) {
  OVERLAPPED at{};
  DWORD written = 0;
  WriteFile(lock, &count, sizeof count, &written, &at);
}

uint64_t SizeOf(HANDLE h) {
  LARGE_INTEGER length{};
  return GetFileSizeEx(h, &length) ? static_cast<uint64_t>(length.QuadPart) : 0;
}

bool WriteWhole(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Under a lock, where `before` is the file's size: a write that fails part way (a full disk) is
// cut back to where the entry began, so that no torn line is left for the next entry to continue.
// The log's own handle only appends, so a handle that may set the end of the file is opened from
// it for that.
bool WriteEntry(HANDLE h, const char* data, size_t size, uint64_t before) {
  if (WriteWhole(h, data, size)) return true;
  HANDLE w = ReOpenFile(h, GENERIC_WRITE, kShareAll, 0);
  if (w != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(before);
    if (SetFilePointerEx(w, at, nullptr, FILE_BEGIN)) SetEndOfFile(w);
    CloseHandle(w);
  }
  return false;
}

// A name beside the backup that no other file has, for a backup that cannot be replaced.
std::u16string AsideName(const std::u16string& backup, unsigned attempt) {
  wchar_t tail[64];
  swprintf(tail, 64, L".%lx-%llx-%u.old", GetCurrentProcessId(),
           static_cast<unsigned long long>(GetTickCount64()), attempt);
  return backup + reinterpret_cast<const char16_t*>(tail);
}

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::u16string& path) {
  Close();
  path_ = path;
  rotations_ = kUnknownRotations;
  uint64_t size = 0;
  if (!Reopen(&size)) return false;
  HANDLE lock = CreateFileW(W(path_ + u".lock"), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock != INVALID_HANDLE_VALUE) lock_ = reinterpret_cast<intptr_t>(lock);
  return true;
}

bool LogFile::Reopen(uint64_t* size) {
  if (file_ != kNone) CloseHandle(AsHandle(file_));
  file_ = kNone;
  HANDLE h = CreateFileW(W(path_), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file_ = reinterpret_cast<intptr_t>(h);
  *size = SizeOf(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    identity_[0] = info.dwVolumeSerialNumber;
    identity_[1] = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return true;
}

bool LogFile::HoldsNamedFile() {
  HANDLE named = CreateFileW(W(path_), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool same =
      GetFileInformationByHandle(named, &info) && info.dwVolumeSerialNumber == identity_[0] &&
      ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == identity_[1];
  CloseHandle(named);
  return same;
}

bool LogFile::Rotate(uint64_t* size) {
  const std::u16string backup = path_ + u".1";
  if (!MoveFileExW(W(path_), W(backup), MOVEFILE_REPLACE_EXISTING)) {
    // A backup that is still open (a viewer following the old log) cannot be replaced, but it
    // can be renamed aside, since every opener shares delete; deleted there, it vanishes when its
    // last handle closes.
    bool aside = false;
    for (unsigned attempt = 0; attempt < 8 && !aside; ++attempt) {
      const std::u16string name = AsideName(backup, attempt);
      if (MoveFileExW(W(backup), W(name), 0)) {
        DeleteFileW(W(name));
        aside = true;
      }
    }
    if (!aside || !MoveFileExW(W(path_), W(backup), 0)) return false;
  }
  Reopen(size);
  return true;
}

bool LogFile::Append(const char* data, size_t size, uint64_t maxBytes) {
  if (file_ == kNone) return false;
  if (lock_ == kNone) return AppendUnderOwnLock(data, size, maxBytes);
  // Appends from several processes sharing one log stay whole lines: Wine does not make
  // FILE_APPEND_DATA writes atomic across processes, so every entry is written under the lock.
  FileLockScope lock(AsHandle(lock_));
  const uint64_t count = ReadRotationCount(AsHandle(lock_));
  uint64_t current = 0;
  if (count != rotations_) {
    if (!Reopen(&current)) return false;
    rotations_ = count;
  } else {
    current = SizeOf(AsHandle(file_));
  }
  if (Over(current, size, maxBytes) && Rotate(&current)) {
    rotations_ = count + 1;
    WriteRotationCount(AsHandle(lock_), rotations_);
    if (file_ == kNone) return false;
  }
  return WriteEntry(AsHandle(file_), data, size, current);
}

bool LogFile::AppendUnderOwnLock(const char* data, size_t size, uint64_t maxBytes) {
  // Every writer writes only to the file the path names while it holds that file's lock, and
  // renames it only while it holds it, so no entry goes to a renamed file. A path that keeps
  // changing under the writer (other processes that keep overtaking it, rotating each time: locks
  // are not fair) gets kOwnLockAttempts, then the entry is dropped.
  for (int attempt = 0; attempt < kOwnLockAttempts; ++attempt) {
    uint64_t current = 0;
    std::optional<FileLockScope> lock;
    lock.emplace(AsHandle(file_));
    if (!HoldsNamedFile()) {
      lock.reset();
      if (!Reopen(&current)) return false;
      continue;
    }
    current = SizeOf(AsHandle(file_));
    if (Over(current, size, maxBytes)) {
      const intptr_t held = file_;
      file_ = kNone;  // Rotate's reopen must not close the file while it is locked
      if (Rotate(&current)) {
        lock.reset();
        CloseHandle(AsHandle(held));
        if (file_ == kNone) return false;
        continue;
      }
      if (file_ != kNone) CloseHandle(AsHandle(file_));
      file_ = held;
    }
    return WriteEntry(AsHandle(file_), data, size, current);
  }
  return false;
}

void LogFile::Close() {
  if (file_ != kNone) CloseHandle(AsHandle(file_));
  if (lock_ != kNone) CloseHandle(AsHandle(lock_));
  file_ = kNone;
  lock_ = kNone;
}

}  // namespace qv::platform
