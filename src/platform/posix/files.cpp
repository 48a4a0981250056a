// Files on POSIX: existence, folders, bounded reads, INI lookups, copies and the common folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "platform/copy_names.h"
#include "platform/ini_text.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"

namespace qv::platform {

using posix::PathToNative;

namespace {

// Opens a file to read it; only a regular file of at most `limit` bytes. Non-blocking, so a FIFO
// cannot hold the caller. -1 on failure.
int OpenBounded(const std::string& native, uint64_t limit, int extraFlags, struct stat& st) {
  if (native.empty()) return -1;
  int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    return -1;
  }
  return fd;
}

// The whole file, when it is a regular file of at most `limit` bytes (also while it is read).
bool ReadBounded(const std::string& native, uint64_t limit, std::string& bytes) {
  struct stat st;
  int fd = OpenBounded(native, limit, 0, st);
  if (fd < 0) return false;
  bool ok = true;
  try {
    // One byte more than the limit shows that a file grew past it.
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (used > limit) break;
        bytes.resize(std::min<uint64_t>(limit + 1, used * 2 + 4096));
      }
      ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    ok = ok && used <= limit;
    bytes.resize(ok ? used : 0);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return ok;
}

}  // namespace

bool PathExists(const std::u16string& path) {
  struct stat st;
  return stat(PathToNative(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::u16string& path) {
  struct stat st;
  return stat(PathToNative(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Writes all of `in` (from its current offset) to `out`; at most `limit` bytes in all.
bool CopyContent(int in, int out, uint64_t limit) {
  constexpr size_t kChunk = 64 * 1024;  // on the heap: the first call may run on a small stack
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
  if (!buf) return false;
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(in, buf.get(), kChunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    total += static_cast<uint64_t>(n);
    if (total > limit) return false;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.get() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Whether `to` may be replaced by a copy of the file open as `source`.
bool MayReplace(const std::string& to, const struct stat& source) {
  struct stat st;
  if (stat(to.c_str(), &st) == 0 && st.st_dev == source.st_dev && st.st_ino == source.st_ino) {
    return false;  // the source itself, by this name, a hard link or a symbolic link
  }
  if (lstat(to.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return true;  // the link is replaced; what it names is not touched
  if (!S_ISREG(st.st_mode)) return false;
  // Read-only, as Windows sees a file without write permission (also for a privileged caller).
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(to.c_str(), W_OK) == 0;
}

}  // namespace

bool CopyFileReplace(const std::u16string& from, const std::u16string& to) {
  const std::string target = PathToNative(to);
  if (target.empty()) return false;
  // The copy goes to a temporary file in the destination's folder and is renamed over the
  // destination only when complete. (Built first: nothing below allocates while a file is open.)
  const size_t slash = target.rfind('/');
  std::string temp = target.substr(0, slash + 1) + std::string(copy_names::kPrefix) + "XXXXXX";
  const std::string source = PathToNative(from);
  struct stat st;
  int in = OpenBounded(source, kMaxCopiedFileBytes, O_NOFOLLOW, st);
  if (in < 0) return false;
  if (!MayReplace(target, st)) {
    close(in);
    return false;
  }
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return false;
  }
  // Locked while it is written, so that another process's sync does not take it for one a
  // crashed copy left (RemoveStaleCopies, which removes nothing it cannot lock). Held already: that
  // sync has just taken it. A file system without locks gives none, and the copy goes on. The
  // source's permissions, but never writable by others.
  const bool taken = flock(out, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  bool ok =
      !taken && fchmod(out, st.st_mode & 0755) == 0 && CopyContent(in, out, kMaxCopiedFileBytes);
  close(in);
  if (close(out) != 0) ok = false;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

namespace {

// Removes the temporary file `name` when it is a regular file that no copy holds: the lock is
// taken without waiting, and the name is removed only while it still names the file locked.
void RemoveIfAbandoned(int folder, const char* name) {
  struct stat seen;
  if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held, now;
  if (fstat(fd, &held) == 0 && held.st_dev == seen.st_dev && held.st_ino == seen.st_ino &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
    unlinkat(folder, name, 0);
  }
  close(fd);
}

}  // namespace

void RemoveStaleCopies(const std::u16string& folder) {
  const std::string native = PathToNative(folder);
  if (native.empty()) return;
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (copy_names::IsTemporaryName(std::string_view(entry->d_name))) {
      RemoveIfAbandoned(dirfd(dir), entry->d_name);
    }
  }
  closedir(dir);
}

bool ReadBoundedFile(const std::u16string& path, uint64_t limit, std::string& bytes) {
  bytes.clear();
  return ReadBounded(PathToNative(path), limit, bytes);
}

bool MakeDirectory(const std::u16string& path) {
  return mkdir(PathToNative(path).c_str(), 0755) == 0 || errno == EEXIST;
}

std::u16string DefaultSystemCommonFolder() { return u"/var/lib/quenvar/"; }

std::u16string ReadIniString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& file) {
  std::string bytes;
  if (!ReadBounded(PathToNative(file), kMaxSettingsFileBytes, bytes)) return std::u16string();
  return ini::Lookup(ini::DecodeFile(bytes), section, key);
}

}  // namespace qv::platform
