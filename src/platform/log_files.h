// The library's log and its two companions in one folder, shared by every process that loads the
// library from there:
//
//   Quenvar.log       the log, appended to; past the size limit it becomes the backup
//   Quenvar.log.1     the backup, replaced by each rotation
//   Quenvar.log.lock  the lock file: empty, created with the log, left in place; never read
//
// The append-and-rotate protocol (log_files.cpp) is written once, over the primitives of each
// backend (log_backend.h). DescribeLogFiles answers, without creating or changing anything, what
// a writer would find and which lock it would take, by the same decision the writer makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// What one of the three names is on disk.
enum class LogPathKind : uint8_t {
  kMissing,     // nothing by that name (the writer creates the log and the lock file)
  kFile,        // a regular file this user may read and write
  kReadOnly,    // a regular file this user may read but not write
  kUnopenable,  // a regular file this user cannot open, or a missing one it cannot create
  kFolder,      // a folder (as the backup: set aside at the next rotation, its content kept)
  kLink,        // a symbolic link (POSIX; never followed for the lock file or the backup)
  kOther,       // a FIFO, a device or a socket (never opened, so never waited on)
};

// The cross-process lock that the writers of one folder take around each entry, chosen by the
// state of Quenvar.log.lock. Every writer of the folder sees the same state and so takes the
// same object. Each is held by the kernel for the holding process and dropped when that process
// ends, so a writer that dies while it holds one blocks no one:
//
//   kNone      no lock: no limit (MaxSize=0) on a system whose appends stay whole lines
//              between processes without one (POSIX, O_APPEND). Nothing rotates then.
//   kLockFile  Quenvar.log.lock, a regular file, created when missing; read-only serves too.
//              POSIX flock, Windows LockFileEx. Its content is never read.
//   kFolder    the lock file cannot be used (a folder, a FIFO, a device or a link in its place,
//              another user's file): the folder that holds the log, which no rotation replaces.
//              POSIX flock on the folder; Windows, whose folders take no byte-range lock, a
//              named mutex of the folder's identity (volume and file index).
//   kLog       not even the folder can be locked (POSIX: a folder this user may not read; Windows:
//              no mutex could be made): the log file itself, checked to be the one the path
//              names after each lock. Locks are not fair, so a writer that others keep
//              overtaking across rotations gives up after kLogLockAttempts and drops its entry.
//
// Under kLockFile and kFolder every entry is written once, whole; none is dropped while the
// lock can be taken.
enum class LogLock : uint8_t { kNone, kLockFile, kFolder, kLog };

// Under kLog: how often a writer follows a log that other processes keep rotating under it
// (each attempt follows a whole file of entries) before its entry is dropped.
inline constexpr int kLogLockAttempts = 64;

// The lock the writers take with a lock file of `lockFile`, when the folder can (or cannot) be
// locked and when a limit applies (`bounded`, MaxSize other than 0). The one decision, which both
// the writer and DescribeLogFiles make.
LogLock ChooseLogLock(LogPathKind lockFile, bool folderLockable, bool bounded);

struct LogFilesState {
  LogPathKind log = LogPathKind::kMissing;     // Quenvar.log
  LogPathKind backup = LogPathKind::kMissing;  // Quenvar.log.1
  LogPathKind lock = LogPathKind::kMissing;    // Quenvar.log.lock
  LogLock writerLock = LogLock::kLockFile;     // with a limit (the default)
  LogLock unboundedLock = LogLock::kLockFile;  // with MaxSize=0
};

// The state of the log's files in `folder` (with its trailing separator) and the lock a writer
// would take there. Reads attributes only: creates, opens for writing, locks and changes nothing.
LogFilesState DescribeLogFiles(const std::u16string& folder);

// Which file a handle or a path is: device and inode / volume serial and file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Short stable names, for tools and reports: "missing", "file", "read-only", "unopenable",
// "folder", "link", "other"; "none", "lock-file", "folder", "log".
std::string_view LogPathKindName(LogPathKind kind);
std::string_view LogLockName(LogLock lock);

// The library's log file (Quenvar.log in a folder), shared by every process that loads the
// library from that folder. Each Append writes one whole entry under the lock above. When the
// entry would take a non-empty log past `maxBytes` (0: no limit), the writer first makes sure
// that the file it holds is the one the path names (its identity: device and inode / volume and
// file index) and reopens it when another process has rotated it; then, still past the limit, it
// renames the log to the backup, replacing it, and starts a new log. A backup that cannot be
// replaced (a folder, a file held open on Windows) is first renamed aside, keeping its content;
// an aside regular file is removed. A writer whose file was renamed by another process may still
// add entries that fit to it, now the backup; before a rotation replaces a backup it is made to
// look full, so no writer adds to a file without a name. So every entry is written once, whole,
// and every file stays within the limit (an entry larger than the limit aside, alone in its
// file). A forked child (POSIX) opens descriptions of its own before its first entry, since a
// lock belongs to the open description, which parent and child share.
class LogFile {
 public:
  LogFile() noexcept = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // `folder` with its trailing separator.
  bool Open(const std::u16string& folder);
  // False when the entry could not be written; the caller may Close and Open again.
  bool Append(const char* data, size_t size, uint64_t maxBytes);
  void Close();

 private:
  static constexpr intptr_t kNoHandle = -1;
  // Opens the file the path names; `size` gets its size.
  bool Reopen(uint64_t* size);
  // True when the path names the file held (false also when it cannot be told).
  bool HoldsNamedFile() const;
  // Renames the log to the backup and opens a new one (file_ stays closed when that fails);
  // false when the log could not be renamed and stays as it is.
  bool Rotate(uint64_t maxBytes, uint64_t* size);
  // Under kLog: the lock of the log file itself.
  bool AppendUnderLogLock(const char* data, size_t size, uint64_t maxBytes);
  bool WriteEntry(const char* data, size_t size, uint64_t before);

  std::u16string folder_;
  std::u16string log_;     // folder_ + "Quenvar.log"
  std::u16string backup_;  // log_ + ".1"
  intptr_t file_ = kNoHandle;
  intptr_t lock_ = kNoHandle;          // the lock file's or the folder's, as kind_ says
  LogLock kind_ = LogLock::kLog;       // with a limit
  LogLock unbounded_ = LogLock::kLog;  // without one
  FileIdentity identity_;
  uint32_t generation_ = 0;  // the process (fork generation) that opened the files
  unsigned asides_ = 0;      // backups renamed aside so far, for unique names
};

}  // namespace qv::platform
