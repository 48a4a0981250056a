// Append-only files on POSIX: the plain one, and the library's log, shared and rotated by every
// process that writes it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/native_path.h"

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

// ---- The library's log -----------------------------------------------------------------------
// The lock file is mapped into every writer: it holds a process-shared robust mutex, the number of
// rotations so far and the size of the current log. Taking an uncontended mutex costs no system
// call, where a flock and a stat of the log's path would cost three, more than the write itself.
// A writer whose rotation count is older than the shared one reopens the log. Before it renames,
// a rotating writer checks by device and inode that the file named by the path is the one it
// holds, and takes the size from that file, so that a log changed from outside is never rotated
// on a stale size.

namespace {

constexpr uint32_t kSharedLogMagic = 0x51564C31;  // "QVL1"
constexpr size_t kSharedLogBytes = 4096;

struct SharedLogState {
  uint32_t magic;
  uint32_t layout;
  pthread_mutex_t mutex;
  uint64_t rotations;
  uint64_t size;
};
static_assert(sizeof(SharedLogState) <= kSharedLogBytes);

bool InitShared(SharedLogState* state) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(&state->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) return false;
  state->rotations = 0;
  state->size = 0;
  state->layout = static_cast<uint32_t>(sizeof(SharedLogState));
  state->magic = kSharedLogMagic;
  return true;
}

// The shared state in "<log>.lock", created and set up by the first process (under a flock of the
// lock file, only here); null when the file cannot be opened for writing or holds something else.
SharedLogState* MapSharedState(const std::string& log) {
  int fd = open((log + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  void* map = MAP_FAILED;
  int r;
  do {
    r = flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= static_cast<off_t>(kSharedLogBytes) ||
         ftruncate(fd, static_cast<off_t>(kSharedLogBytes)) == 0)) {
      map = mmap(nullptr, kSharedLogBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (map != MAP_FAILED) {
      auto* state = static_cast<SharedLogState*>(map);
      bool usable = state->magic == kSharedLogMagic && state->layout == sizeof(SharedLogState);
      if (state->magic == 0) usable = InitShared(state);
      if (!usable) {
        munmap(map, kSharedLogBytes);
        map = MAP_FAILED;
      }
    }
    flock(fd, LOCK_UN);
  }
  close(fd);  // the mapping stays
  return map == MAP_FAILED ? nullptr : static_cast<SharedLogState*>(map);
}

// Holds the shared mutex for its scope. A holder that died with it makes the next one recover:
// the state is made consistent and the writer reopens the log and takes its size afresh.
class SharedLock {
 public:
  explicit SharedLock(SharedLogState* state) : state_(state) {
    int r = pthread_mutex_lock(&state_->mutex);
    if (r == EOWNERDEAD) {
      recovered_ = true;
      r = pthread_mutex_consistent(&state_->mutex);
    }
    locked_ = r == 0;
  }
  ~SharedLock() {
    if (locked_) pthread_mutex_unlock(&state_->mutex);
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  bool locked() const { return locked_; }
  bool recovered() const { return recovered_; }

 private:
  SharedLogState* state_;
  bool locked_ = false;
  bool recovered_ = false;
};

bool Over(uint64_t current, size_t entry, uint64_t maxBytes) {
  return maxBytes != 0 && current > 0 && (current >= maxBytes || entry > maxBytes - current);
}

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::u16string& path) {
  Close();
  native_ = PathToNative(path);
  rotations_ = kUnknownRotations;
  uint64_t size = 0;
  if (!Reopen(&size)) return false;
  SharedLogState* state = MapSharedState(native_);
  if (state != nullptr) lock_ = reinterpret_cast<intptr_t>(state);
  return true;
}

bool LogFile::Reopen(uint64_t* size) {
  if (file_ != kNone) close(static_cast<int>(file_));
  file_ = kNone;
  int fd = open(native_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  file_ = fd;
  identity_[0] = static_cast<uint64_t>(st.st_dev);
  identity_[1] = static_cast<uint64_t>(st.st_ino);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool LogFile::Rotate(uint64_t* size) {
  // rename replaces an older backup in one step, also one that a viewer still holds open.
  if (rename(native_.c_str(), (native_ + ".1").c_str()) != 0) return false;
  Reopen(size);
  return true;
}

bool LogFile::Append(const char* data, size_t size, uint64_t maxBytes) {
  if (file_ == kNone) return false;
  if (lock_ == kNone) return WriteAll(static_cast<int>(file_), data, size);
  auto* state = reinterpret_cast<SharedLogState*>(lock_);
  SharedLock lock(state);
  if (!lock.locked()) return WriteAll(static_cast<int>(file_), data, size);
  if (rotations_ != state->rotations || lock.recovered()) {
    // Another process rotated the log (or this is our first entry): the current file and its
    // size are the ones named by the path.
    if (!Reopen(&state->size)) return false;
    rotations_ = state->rotations;
  }
  if (Over(state->size, size, maxBytes)) {
    struct stat named;
    const bool ours = stat(native_.c_str(), &named) == 0 &&
                      static_cast<uint64_t>(named.st_dev) == identity_[0] &&
                      static_cast<uint64_t>(named.st_ino) == identity_[1];
    if (ours) {
      state->size = static_cast<uint64_t>(named.st_size);
    } else if (!Reopen(&state->size)) {
      return false;
    }
    if (Over(state->size, size, maxBytes) && Rotate(&state->size)) {
      rotations_ = ++state->rotations;
      if (file_ == kNone) return false;
    }
  }
  if (!WriteAll(static_cast<int>(file_), data, size)) return false;
  state->size += size;
  return true;
}

void LogFile::Close() {
  if (file_ != kNone) close(static_cast<int>(file_));
  if (lock_ != kNone) munmap(reinterpret_cast<void*>(lock_), kSharedLogBytes);
  file_ = kNone;
  lock_ = kNone;
}

}  // namespace qv::platform
