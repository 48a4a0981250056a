// Append-only files on POSIX: the plain one, and the library's log, shared and rotated by every
// process that writes it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/log_bound.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/posix/process.h"

namespace qv::platform {

using log_bound::kOwnLockAttempts;
using log_bound::Over;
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

// ---- The library's log -----------------------------------------------------------------------
// The cross-process lock is flock on "<log>.lock": the kernel holds it for the open file
// description and drops it when its holder closes the file or dies, and nothing of the file is
// mapped or read, so neither its content (a copy, foreign bytes, an emptied file) nor a full disk
// can block or fault a writer. flock works on a descriptor opened for reading only, so a lock
// file that this user may not write still serves.
//
// Under the lock one lseek of the log gives its exact size (every writer appends under the lock).
// The path is looked up only when the entry would pass the limit, where a rotation can happen: a
// stat costs about as much as the write itself. A writer whose log another process renamed goes
// on adding the entries that still fit there (it is then the backup); the rotation that replaces
// that backup first makes it look full, so no writer adds to a file without a name.

namespace {

constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Holds flock on a descriptor for its scope; `locked` is false when it could not be taken.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    int r;
    do {
      r = flock(fd_, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    locked_ = r == 0;
  }
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }
  void Release() {
    if (locked_) flock(fd_, LOCK_UN);
    locked_ = false;
  }

 private:
  int fd_;
  bool locked_ = false;
};

// "<log>.lock" when it is a regular file (O_NOFOLLOW: a symbolic link is refused, so nothing is
// created or locked outside the folder; O_NONBLOCK: a FIFO is never waited on); -1 otherwise.
int OpenLockFile(const std::string& log) {
  const std::string path = log + ".lock";
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  if (fd < 0 && errno != ELOOP) fd = open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The backup that a rotation is about to replace, made to look full (a hole up to the limit, no
// block needed) before it goes: a writer that still holds it, as its log renamed by another
// process, sees at its next entry that nothing fits there and turns to the log the path names,
// instead of writing into a file that no name reaches any more.
void MarkFull(const std::string& backup, uint64_t maxBytes) {
  const int fd = open(backup.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < maxBytes &&
      maxBytes <= static_cast<uint64_t>(INT64_MAX)) {
    (void)!ftruncate(fd, static_cast<off_t>(maxBytes));
  }
  close(fd);
}

// Under a lock, where `before` is the file's size: a write that fails part way (a full disk) is
// cut back to where the entry began, so that no torn line is left for the next entry to continue.
bool WriteEntry(int fd, const char* data, size_t size, uint64_t before) {
  if (WriteAll(fd, data, size)) return true;
  (void)!ftruncate(fd, static_cast<off_t>(before));
  return false;
}

bool SameFile(const struct stat& a, const uint64_t identity[2]) {
  return static_cast<uint64_t>(a.st_dev) == identity[0] &&
         static_cast<uint64_t>(a.st_ino) == identity[1];
}

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::u16string& path) {
  Close();
  path_ = path;
  native_ = PathToNative(path);
  generation_ = posix::ForkGeneration();
  uint64_t size = 0;
  if (!Reopen(&size)) return false;
  const int lock = OpenLockFile(native_);
  if (lock >= 0) lock_ = lock;
  return true;
}

bool LogFile::Reopen(uint64_t* size) {
  if (file_ != kNone) close(static_cast<int>(file_));
  file_ = kNone;
  // O_NONBLOCK: a FIFO in the log's place fails to open instead of waiting for a reader.
  int fd = open(native_.c_str(), kLogFlags, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  file_ = fd;
  identity_[0] = static_cast<uint64_t>(st.st_dev);
  identity_[1] = static_cast<uint64_t>(st.st_ino);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool LogFile::HoldsNamedFile() {
  struct stat named;
  return stat(native_.c_str(), &named) == 0 && SameFile(named, identity_);
}

bool LogFile::Rotate(uint64_t* size) {
  // rename replaces an older backup in one step, also one that a viewer still holds open.
  if (rename(native_.c_str(), (native_ + ".1").c_str()) != 0) return false;
  Reopen(size);
  return true;
}

bool LogFile::Append(const char* data, size_t size, uint64_t maxBytes) {
  if (file_ == kNone) return false;
  if (generation_ != posix::ForkGeneration()) {
    // A forked child shares its parent's descriptions, and with them the parent's locks: it
    // takes its own. Closing its copies leaves the parent's locks alone.
    if (!Open(path_)) return false;
  }
  // No limit: no process of this folder rotates (they all read the same Quenvar.ini), and appends
  // with O_APPEND stay whole lines between processes without a lock.
  if (maxBytes == 0) return WriteAll(static_cast<int>(file_), data, size);
  if (lock_ == kNone) return AppendUnderOwnLock(data, size, maxBytes);
  FileLock lock(static_cast<int>(lock_));
  if (!lock.locked()) return AppendUnderOwnLock(data, size, maxBytes);
  // The size from lseek: an fstat here would make the kernel give the next write a fine-grained
  // timestamp (a stat asks for it), which costs more than the write.
  const off_t end = lseek(static_cast<int>(file_), 0, SEEK_END);
  if (end < 0) return false;
  uint64_t current = static_cast<uint64_t>(end);
  if (Over(current, size, maxBytes)) {
    // Another process may have rotated the log: then the file named by the path is the log.
    if (!HoldsNamedFile() && !Reopen(&current)) return false;
    if (Over(current, size, maxBytes)) {
      MarkFull(native_ + ".1", maxBytes);
      if (Rotate(&current) && file_ == kNone) return false;
    }
  }
  return WriteEntry(static_cast<int>(file_), data, size, current);
}

bool LogFile::AppendUnderOwnLock(const char* data, size_t size, uint64_t maxBytes) {
  // Every writer writes only to the file the path names while it holds that file's lock, and
  // renames it only while it holds it, so no entry goes to a renamed or removed file. A path that
  // keeps changing under the writer (other processes that keep overtaking it, rotating each time:
  // locks are not fair) gets kOwnLockAttempts, then the entry is dropped.
  for (int attempt = 0; attempt < kOwnLockAttempts; ++attempt) {
    FileLock lock(static_cast<int>(file_));
    uint64_t current = 0;
    if (!lock.locked() || !HoldsNamedFile()) {
      lock.Release();
      if (!Reopen(&current)) return false;
      continue;
    }
    struct stat st;
    if (fstat(static_cast<int>(file_), &st) != 0) return false;
    current = static_cast<uint64_t>(st.st_size);
    if (Over(current, size, maxBytes)) {
      const int held = static_cast<int>(file_);
      if (rename(native_.c_str(), (native_ + ".1").c_str()) == 0) {
        // The renamed file stays locked until the new one is open, then is closed with its lock.
        file_ = kNone;
        const bool reopened = Reopen(&current);
        lock.Release();
        close(held);
        if (!reopened) return false;
        continue;
      }
    }
    return WriteEntry(static_cast<int>(file_), data, size, current);
  }
  return false;
}

void LogFile::Close() {
  if (file_ != kNone) close(static_cast<int>(file_));
  if (lock_ != kNone) close(static_cast<int>(lock_));
  file_ = kNone;
  lock_ = kNone;
}

}  // namespace qv::platform
