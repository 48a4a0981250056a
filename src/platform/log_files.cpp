// The log's append-and-rotate protocol, once for every platform, over the backend's primitives.
//
// Under the lock one size query of the file held gives its exact size (every writer appends
// under the lock). The path is looked up only when the entry would pass the limit, where a
// rotation can happen: a lookup costs about as much as the write itself. A writer whose log
// another process renamed goes on adding the entries that still fit there (it is then the
// backup); the rotation that replaces that backup first makes it look full, so no writer adds to
// a file without a name.
#include "platform/log_files.h"

#include <iterator>
#include <string>

#include "platform/log_backend.h"
#include "platform/platform.h"

namespace qv::platform {

namespace backend = log_backend;

namespace {

// True when an entry of `entry` bytes does not fit a log of `current` bytes under `maxBytes`
// (0: no limit). An empty log takes any entry, however large.
bool Over(uint64_t current, size_t entry, uint64_t maxBytes) {
  return maxBytes != 0 && current > 0 && (current >= maxBytes || entry > maxBytes - current);
}

// The lock file as a writer finds it: one that it could not open or create counts as unopenable,
// whatever its attributes say.
LogPathKind AsFound(LogPathKind seen, bool opened) {
  if (opened) return seen == LogPathKind::kReadOnly ? seen : LogPathKind::kFile;
  switch (seen) {
    case LogPathKind::kMissing:
    case LogPathKind::kFile:
    case LogPathKind::kReadOnly:
      return LogPathKind::kUnopenable;
    default:
      return seen;
  }
}

std::u16string Decimal(uint64_t n) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return digits;
}

// Holds a lock for its scope.
class Held {
 public:
  Held(backend::Handle h, LogLock kind) : h_(h), kind_(kind), locked_(backend::Lock(h, kind)) {}
  ~Held() { Release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool locked() const { return locked_; }
  void Release() {
    if (locked_) backend::Unlock(h_, kind_);
    locked_ = false;
  }

 private:
  backend::Handle h_;
  LogLock kind_;
  bool locked_;
};

}  // namespace

LogLock ChooseLogLock(LogPathKind lockFile, bool folderLockable, bool bounded) {
  // No limit: no process of the folder rotates (they all read the same settings).
  if (!bounded && backend::kWholeAppends) return LogLock::kNone;
  switch (lockFile) {
    case LogPathKind::kMissing:
    case LogPathKind::kFile:
    case LogPathKind::kReadOnly:  // a lock needs read access only
      return LogLock::kLockFile;
    default:
      return folderLockable ? LogLock::kFolder : LogLock::kLog;
  }
}

LogFilesState DescribeLogFiles(const std::u16string& folder) {
  LogFilesState state;
  const std::u16string log = folder + u"Quenvar.log";
  state.log = backend::Inspect(log);
  state.backup = backend::Inspect(log + u".1");
  state.lock = backend::Inspect(log + u".lock");
  // What the writer's open would find: a missing lock file is created where the folder allows.
  const bool opens = state.lock == LogPathKind::kFile || state.lock == LogPathKind::kReadOnly ||
                     (state.lock == LogPathKind::kMissing && backend::CanCreateIn(folder));
  const LogPathKind found = AsFound(state.lock, opens);
  const bool folderLockable = backend::CanLockFolder(folder);
  state.writerLock = ChooseLogLock(found, folderLockable, true);
  state.unboundedLock = ChooseLogLock(found, folderLockable, false);
  return state;
}

std::string_view LogPathKindName(LogPathKind kind) {
  // In the order of the enumeration.
  constexpr std::string_view kNames[] = {"missing", "file", "read-only", "unopenable",
                                         "folder",  "link", "other"};
  const auto at = static_cast<size_t>(kind);
  return at < std::size(kNames) ? kNames[at] : "other";
}

std::string_view LogLockName(LogLock lock) {
  constexpr std::string_view kNames[] = {"none", "lock-file", "folder", "log"};
  const auto at = static_cast<size_t>(lock);
  return at < std::size(kNames) ? kNames[at] : "log";
}

// ---- The writer ------------------------------------------------------------------------------

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::u16string& folder) {
  Close();
  folder_ = folder;
  log_ = folder + u"Quenvar.log";
  backup_ = log_ + u".1";
  generation_ = backend::ProcessGeneration();
  uint64_t size = 0;
  if (!Reopen(&size)) return false;
  const std::u16string lockFile = log_ + u".lock";
  lock_ = backend::OpenLockFile(lockFile);
  const bool opened = lock_ != kNoHandle;
  const LogPathKind found =
      opened ? LogPathKind::kFile : AsFound(backend::Inspect(lockFile), false);
  bool folderLockable = false;
  if (!opened) {
    lock_ = backend::OpenFolderLock(folder_);
    folderLockable = lock_ != kNoHandle;
  }
  kind_ = ChooseLogLock(found, folderLockable, true);
  unbounded_ = ChooseLogLock(found, folderLockable, false);
  return true;
}

bool LogFile::Reopen(uint64_t* size) {
  if (file_ != kNoHandle) backend::Close(file_);
  file_ = backend::OpenLog(log_, &identity_, size);
  return file_ != kNoHandle;
}

bool LogFile::HoldsNamedFile() const {
  FileIdentity named;
  return backend::IdentityOf(log_, &named) && named == identity_;
}

bool LogFile::Rotate(uint64_t maxBytes, uint64_t* size) {
  // The backup about to be replaced is made to look full first: a writer that still holds it, as
  // its log renamed by another process, sees at its next entry that nothing fits there and turns
  // to the log the path names, instead of writing into a file that no name reaches any more.
  backend::BeforeBackupReplaced(backup_);
  backend::Extend(backup_, maxBytes);
  if (!backend::Replace(log_, backup_)) {
    // A backup that cannot be replaced (a folder; on Windows a file still open or read-only) is
    // renamed aside, keeping its content; a regular file is then removed, as a replaced backup
    // would be (on Windows one still open vanishes when its last handle closes).
    bool aside = false;
    for (unsigned attempt = 0; attempt < 8 && !aside; ++attempt) {
      const LocalTime t = Now();
      const std::u16string name = backup_ + u"." + Decimal(CurrentThreadId()) + u"-" +
                                  Decimal(static_cast<uint64_t>(t.second) * 1000 + t.millisecond) +
                                  u"-" + Decimal(asides_++) + u".old";
      if (backend::Inspect(name) != LogPathKind::kMissing || !backend::SetAside(backup_, name))
        continue;
      aside = true;
      const LogPathKind kind = backend::Inspect(name);
      if (kind == LogPathKind::kFile || kind == LogPathKind::kReadOnly) backend::RemoveFile(name);
    }
    if (!aside || !backend::Replace(log_, backup_)) return false;
  }
  Reopen(size);
  return true;
}

bool LogFile::WriteEntry(const char* data, size_t size, uint64_t before) {
  // Under a lock, where `before` is the file's size: a write that fails part way (a full disk) is
  // cut back to where the entry began, so that no torn line is left for the next entry to
  // continue.
  if (backend::Write(file_, data, size)) return true;
  backend::Truncate(file_, before);
  return false;
}

bool LogFile::Append(const char* data, size_t size, uint64_t maxBytes) {
  if (file_ == kNoHandle) return false;
  if (generation_ != backend::ProcessGeneration()) {
    // A forked child shares its parent's descriptions, and with them the parent's locks: it
    // takes its own. Closing its copies leaves the parent's locks alone.
    if (!Open(folder_)) return false;
  }
  if (maxBytes == 0 && unbounded_ == LogLock::kNone) return backend::Write(file_, data, size);
  if (kind_ == LogLock::kLog) return AppendUnderLogLock(data, size, maxBytes);
  Held lock(lock_, kind_);
  if (!lock.locked()) return AppendUnderLogLock(data, size, maxBytes);
  uint64_t current = 0;
  if (!backend::Size(file_, &current)) return false;
  if (Over(current, size, maxBytes)) {
    // Another process may have rotated the log: then the file named by the path is the log.
    if (!HoldsNamedFile() && !Reopen(&current)) return false;
    if (Over(current, size, maxBytes) && Rotate(maxBytes, &current) && file_ == kNoHandle)
      return false;
  }
  return WriteEntry(data, size, current);
}

bool LogFile::AppendUnderLogLock(const char* data, size_t size, uint64_t maxBytes) {
  // Every writer writes only to the file the path names while it holds that file's lock, and
  // renames it only while it holds it, so no entry goes to a renamed or removed file. A path that
  // keeps changing under the writer (other processes that keep overtaking it, rotating each time:
  // locks are not fair) gets kLogLockAttempts, then the entry is dropped.
  for (int attempt = 0; attempt < kLogLockAttempts; ++attempt) {
    uint64_t current = 0;
    Held lock(file_, LogLock::kLog);
    if (!lock.locked() || !HoldsNamedFile()) {
      lock.Release();
      if (!Reopen(&current)) return false;
      continue;
    }
    if (!backend::Size(file_, &current)) return false;
    if (Over(current, size, maxBytes)) {
      // The renamed file stays locked until the new one is open, then is closed with its lock.
      const intptr_t held = file_;
      file_ = kNoHandle;
      if (Rotate(maxBytes, &current)) {
        lock.Release();
        backend::Close(held);
        if (file_ == kNoHandle) return false;
        continue;
      }
      file_ = held;
    }
    return WriteEntry(data, size, current);
  }
  return false;
}

void LogFile::Close() {
  if (file_ != kNoHandle) backend::Close(file_);
  if (lock_ != kNoHandle) backend::Close(lock_);
  file_ = kNoHandle;
  lock_ = kNoHandle;
}

}  // namespace qv::platform
