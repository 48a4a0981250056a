// Append-only files on POSIX: the plain one, and the primitives of the library's log (its
// protocol is platform/log_files.cpp).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/log_backend.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/posix/process.h"

namespace qv::platform {

using posix::PathToNative;

namespace {
// The whole block, across short writes and signals.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

// ---- Append-only file ------------------------------------------------------------------------

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::u16string& path) {
  Close();
  int fd = open(PathToNative(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  handle_ =
      reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);  // keeps fd 0 distinct from null
  return true;
}

bool AppendFile::Write(const char* data, size_t size) {
  if (handle_ == nullptr) return false;
  return WriteAll(static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1), data, size);
}

void AppendFile::Close() {
  if (handle_ == nullptr) return;
  close(static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1));
  handle_ = nullptr;
}

// ---- The log's primitives ---------------------------------------------------------------------
// The locks are flock: the kernel holds one for the open file description and drops it when its
// holder closes the file or dies, and nothing of the file is mapped or read, so neither its
// content (a copy, foreign bytes, an emptied file) nor a full disk can block or fault a writer.
// flock works on a descriptor opened for reading only (a lock file this user may not write) and
// on a folder's.

namespace log_backend {

namespace {
// O_NONBLOCK: a FIFO in a file's place fails to open (or opens) instead of waiting for a peer.
constexpr int kNoWait = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
int Fd(Handle h) { return static_cast<int>(h); }
}  // namespace

const bool kWholeAppends = true;

uint32_t ProcessGeneration() { return posix::ForkGeneration(); }

LogPathKind Inspect(const std::u16string& path) {
  const std::string native = PathToNative(path);
  struct stat st;
  if (lstat(native.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? LogPathKind::kMissing : LogPathKind::kUnopenable;
  if (S_ISLNK(st.st_mode)) return LogPathKind::kLink;
  if (S_ISDIR(st.st_mode)) return LogPathKind::kFolder;
  if (!S_ISREG(st.st_mode)) return LogPathKind::kOther;
  if (access(native.c_str(), R_OK | W_OK) == 0) return LogPathKind::kFile;
  return access(native.c_str(), R_OK) == 0 ? LogPathKind::kReadOnly : LogPathKind::kUnopenable;
}

bool CanCreateIn(const std::u16string& folder) {
  return access(PathToNative(folder).c_str(), W_OK | X_OK) == 0;
}

bool CanLockFolder(const std::u16string& folder) {
  return access(PathToNative(folder).c_str(), R_OK) == 0;
}

Handle OpenLog(const std::u16string& path, Identity* id, uint64_t* size) {
  const int fd = open(PathToNative(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | kNoWait, 0644);
  if (fd < 0) return kNone;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kNone;
  }
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

Handle OpenLockFile(const std::u16string& path) {
  // O_NOFOLLOW: a symbolic link is refused, so nothing is created or locked outside the folder.
  const std::string native = PathToNative(path);
  int fd = open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | kNoWait, 0644);
  if (fd < 0 && errno != ELOOP) fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | kNoWait);
  if (fd < 0) return kNone;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kNone;
  }
  return fd;
}

Handle OpenFolderLock(const std::u16string& folder) {
  const int fd = open(PathToNative(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? kNone : fd;
}

bool Lock(Handle h, LogLock) {
  int r;
  do {
    r = flock(Fd(h), LOCK_EX);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void Unlock(Handle h, LogLock) { flock(Fd(h), LOCK_UN); }

void Close(Handle h) { close(Fd(h)); }

bool Size(Handle h, uint64_t* size) {
  // lseek, not fstat: a stat would make the kernel give the next write a fine-grained timestamp
  // (a stat asks for it), which costs more than the write.
  const off_t end = lseek(Fd(h), 0, SEEK_END);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

bool IdentityOf(const std::u16string& path, Identity* id) {
  struct stat st;
  if (stat(PathToNative(path).c_str(), &st) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool Write(Handle h, const char* data, size_t size) { return WriteAll(Fd(h), data, size); }

bool Truncate(Handle h, uint64_t size) {
  return size <= static_cast<uint64_t>(INT64_MAX) &&
         ftruncate(Fd(h), static_cast<off_t>(size)) == 0;
}

void Extend(const std::u16string& path, uint64_t size) {
  const int fd = open(PathToNative(path).c_str(), O_WRONLY | O_NOFOLLOW | kNoWait);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < size)
    Truncate(fd, size);
  close(fd);
}

bool Replace(const std::u16string& from, const std::u16string& to) {
  // One step, which also replaces a backup that a viewer still holds open.
  return rename(PathToNative(from).c_str(), PathToNative(to).c_str()) == 0;
}

bool SetAside(const std::u16string& from, const std::u16string& to) { return Replace(from, to); }

bool RemoveFile(const std::u16string& path) { return unlink(PathToNative(path).c_str()) == 0; }

}  // namespace log_backend

}  // namespace qv::platform
