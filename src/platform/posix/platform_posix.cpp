// POSIX backend of the platform interface (Linux, glibc).
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/error.h"
#include "platform/ini_text.h"
#include "platform/narrow_backend.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace qv::platform {

const char16_t kPathSeparator = u'/';

namespace {

// ---- Paths: bytes <-> UTF-16, lossless ---------------------------------------------------------

constexpr char16_t kEscapedByte = 0xDC00;  // U+DC80..U+DCFF: one byte that is not valid UTF-8

// Length of the valid UTF-8 sequence at the start of `in` (0 when the first byte starts none).
size_t ValidSequence(std::string_view in, char32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned char lead = b(0);
  size_t n;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (in.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::u16string PathFromNative(std::string_view path) {
  std::u16string out;
  out.reserve(path.size());
  while (!path.empty()) {
    char32_t cp = 0;
    size_t n = ValidSequence(path, cp);
    if (n == 0) {
      out.push_back(static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(path[0])));
      n = 1;
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    path.remove_prefix(n);
  }
  return out;
}

// The bytes of `path`; empty (which names no file: every call on it fails) when it has none.
std::string PathToNative(const std::u16string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c == 0) return std::string();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
        path[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
    } else if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF) {
      out.push_back(static_cast<char>(c - kEscapedByte));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::string();
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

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

// ---- Code page of the calling thread --------------------------------------------------------

enum class Codeset { kUtf8, kAscii, kOther };

const char* ThreadCodesetName() {
  locale_t loc = uselocale(static_cast<locale_t>(nullptr));
  if (loc == LC_GLOBAL_LOCALE) return nl_langinfo(CODESET);
  return nl_langinfo_l(CODESET, loc);
}

Codeset Classify(const char* name) {
  if (std::strcmp(name, "UTF-8") == 0 || std::strcmp(name, "utf8") == 0) return Codeset::kUtf8;
  if (std::strcmp(name, "ANSI_X3.4-1968") == 0 || std::strcmp(name, "ASCII") == 0) {
    return Codeset::kAscii;
  }
  return Codeset::kOther;
}

// iconv descriptors for the thread's current codeset, opened once per thread and codeset.
struct IconvPair {
  std::string codeset;
  iconv_t toWide = reinterpret_cast<iconv_t>(-1);
  iconv_t toNarrow = reinterpret_cast<iconv_t>(-1);
  ~IconvPair() { Reset(); }
  void Reset() {
    if (toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(toWide);
    if (toNarrow != reinterpret_cast<iconv_t>(-1)) iconv_close(toNarrow);
    toWide = toNarrow = reinterpret_cast<iconv_t>(-1);
  }
};

IconvPair& IconvFor(const char* codeset) {
  thread_local IconvPair pair;
  if (pair.codeset != codeset || pair.toWide == reinterpret_cast<iconv_t>(-1)) {
    pair.Reset();
    pair.codeset = codeset;
    pair.toWide = iconv_open("UTF-16LE", codeset);
    pair.toNarrow = iconv_open(codeset, "UTF-16LE");
    if (pair.toWide == reinterpret_cast<iconv_t>(-1) ||
        pair.toNarrow == reinterpret_cast<iconv_t>(-1)) {
      int err = errno;
      pair.Reset();
      throw Error(ConversionFailure(static_cast<uint32_t>(err)));
    }
  }
  return pair;
}

void IconvToWide(std::string_view in, std::u16string& out, iconv_t cd) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char16_t chunk[512];
  while (srcLeft > 0) {
    char* dst = reinterpret_cast<char*>(chunk);
    size_t dstLeft = sizeof(chunk);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(chunk, static_cast<size_t>(reinterpret_cast<char16_t*>(dst) - chunk));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Invalid or incomplete input: one replacement character per byte, then go on.
      out.push_back(u'\uFFFD');
      ++src;
      --srcLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

// Converts to the thread's codeset; calls sink(bytes, n) for each piece produced. iconv without
// //TRANSLIT has no best fit; what it reports as irreversible is treated as one.
template <typename Sink>
void IconvToNarrow(std::u16string_view in, iconv_t cd, backend::Fit* fit, Sink&& sink) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
  size_t srcLeft = in.size() * sizeof(char16_t);
  char chunk[1024];
  while (srcLeft > 0) {
    char* dst = chunk;
    size_t dstLeft = sizeof(chunk);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    sink(chunk, static_cast<size_t>(dst - chunk));
    if (r != static_cast<size_t>(-1) && r > 0) *fit = backend::Fit::kApproximated;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unrepresentable or unpaired: the default character, skipping a whole pair if there is one.
      if (*fit == backend::Fit::kExact) *fit = backend::Fit::kDefaulted;
      sink("?", 1);
      char16_t c;
      std::memcpy(&c, src, sizeof c);
      size_t skip = sizeof(char16_t);
      if (c >= 0xD800 && c <= 0xDBFF && srcLeft >= 2 * sizeof(char16_t)) {
        char16_t next;
        std::memcpy(&next, src + sizeof(char16_t), sizeof next);
        if (next >= 0xDC00 && next <= 0xDFFF) skip *= 2;
      }
      src += skip;
      srcLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

size_t AsciiNarrowSize(std::u16string_view in, backend::Fit* fit) {
  // Every unit becomes one byte, a surrogate pair one '?'.
  size_t n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c >= 0x80) *fit = backend::Fit::kDefaulted;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      ++i;
    }
    ++n;
  }
  return n;
}

size_t AsciiWrite(std::u16string_view in, char* out, backend::Fit* fit) {
  char* w = out;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    *fit = backend::Fit::kDefaulted;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      ++i;
    }
    *w++ = '?';
  }
  return static_cast<size_t>(w - out);
}

}  // namespace

std::u16string NarrowToWide(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  const char* name = ThreadCodesetName();
  switch (Classify(name)) {
    case Codeset::kUtf8:
      out.reserve(text.size());
      utf8::AppendUtf16(text, out);
      break;
    case Codeset::kAscii:
      out.resize(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        out[i] = b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD';
      }
      break;
    case Codeset::kOther:
      out.reserve(text.size());
      IconvToWide(text, out, IconvFor(name).toWide);
      break;
  }
  return out;
}

size_t backend::Narrow(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  *fit = Fit::kExact;
  const char* name = ThreadCodesetName();
  switch (Classify(name)) {
    case Codeset::kUtf8: {
      // Holds every character; only an unpaired surrogate is not exact.
      bool replaced = false;
      size_t n = out != nullptr ? utf8::WriteUtf8(text, out, '?', &replaced)
                                : utf8::Utf8Size(text, &replaced);
      if (replaced) *fit = Fit::kDefaulted;
      return n;
    }
    case Codeset::kAscii:
      return out != nullptr ? AsciiWrite(text, out, fit) : AsciiNarrowSize(text, fit);
    case Codeset::kOther:
      break;
  }
  size_t n = 0;
  IconvToNarrow(text, IconvFor(name).toNarrow, fit, [&](const char* p, size_t len) {
    if (out != nullptr) {
      if (n + len > outSize) throw Error(kInvalidArg);
      std::memcpy(out + n, p, len);
    }
    n += len;
  });
  return n;
}

size_t backend::NarrowBounded(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  *fit = Fit::kExact;
  const char* name = ThreadCodesetName();
  if (Classify(name) != Codeset::kOther) {
    // Own routines: measuring costs little beside iconv.
    const size_t n = Narrow(text, nullptr, 0, fit);
    if (n > outSize) return SIZE_MAX;
    return Narrow(text, out, outSize, fit);
  }
  size_t n = 0;
  bool overflow = false;
  IconvToNarrow(text, IconvFor(name).toNarrow, fit, [&](const char* p, size_t len) {
    if (overflow || n + len > outSize) {
      overflow = true;
      return;
    }
    std::memcpy(out + n, p, len);
    n += len;
  });
  return overflow ? SIZE_MAX : n;
}

bool ThreadCodePageIsUtf8() { return Classify(ThreadCodesetName()) == Codeset::kUtf8; }

bool UseCLocaleOnThisThread() {
  // The locale object stays with the thread for its lifetime; one per calling thread.
  thread_local locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale != static_cast<locale_t>(nullptr) &&
         uselocale(cLocale) != static_cast<locale_t>(nullptr);
}

bool UseLocaleOnThisThread(const char* name) {
  // The thread keeps its latest locale until it ends or takes another one.
  struct Held {
    locale_t locale = static_cast<locale_t>(nullptr);
    ~Held() { Release(); }
    void Release() {
      if (locale == static_cast<locale_t>(nullptr)) return;
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(locale);
      locale = static_cast<locale_t>(nullptr);
    }
  };
  thread_local Held held;
  locale_t next = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (next == static_cast<locale_t>(nullptr)) return false;
  held.Release();
  if (uselocale(next) == static_cast<locale_t>(nullptr)) {
    freelocale(next);
    return false;
  }
  held.locale = next;
  return true;
}

// ---- Modules ---------------------------------------------------------------------------------

ModuleHandle LoadModule(const std::u16string& path, std::u16string* reason) {
  std::string native = PathToNative(path);
  if (native.empty()) {  // dlopen("") would answer the main program
    if (reason != nullptr) *reason = u"the path has no form in the file system's bytes";
    return nullptr;
  }
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && reason != nullptr) {
    const char* text = dlerror();  // per thread in glibc
    reason->clear();
    utf8::AppendUtf16(text != nullptr ? text : "dlopen failed", *reason);
  }
  return handle;
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return dlsym(module, name);
}

namespace {

// The folder part, with its '/', of an absolute path; empty for anything else.
std::u16string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string_view::npos) {
    return std::u16string();
  }
  return PathFromNative(path.substr(0, slash + 1));
}

// The file this module was loaded from, resolved while it is being loaded: the loader may know it
// only by a name relative to the current folder ("./libQuenvar.so", LD_LIBRARY_PATH=.), which the
// host may change at any time later. Static storage: nothing is allocated at load time.
char gOwnModuleFile[PATH_MAX];
const char kOwnModuleAnchor = 0;

__attribute__((constructor)) void ResolveOwnModuleFile() {
  Dl_info info{};
  if (dladdr(&kOwnModuleAnchor, &info) == 0 || info.dli_fname == nullptr ||
      realpath(info.dli_fname, gOwnModuleFile) == nullptr) {
    gOwnModuleFile[0] = '\0';
  }
}

}  // namespace

std::u16string OwnModuleFolder() { return FolderOf(gOwnModuleFile); }

std::u16string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::u16string();
  return FolderOf(std::string_view(buf, static_cast<size_t>(n)));
}

std::u16string_view LibraryFileName() { return u"libQuenvar.so"; }
std::u16string_view CenterFileName() { return u"libHalvorne.so"; }

// ---- Files -----------------------------------------------------------------------------------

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
  std::string temp = target.substr(0, slash + 1) + ".qvcopy-XXXXXX";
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
  // The source's permissions, but never writable by others.
  bool ok = fchmod(out, st.st_mode & 0755) == 0 && CopyContent(in, out, kMaxCopiedFileBytes);
  close(in);
  if (close(out) != 0) ok = false;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ReadBoundedFile(const std::u16string& path, uint64_t limit, std::string& bytes) {
  bytes.clear();
  return ReadBounded(PathToNative(path), limit, bytes);
}

bool MakeDirectory(const std::u16string& path) {
  return mkdir(PathToNative(path).c_str(), 0755) == 0 || errno == EEXIST;
}

bool RemoveFile(const std::u16string& path) { return unlink(PathToNative(path).c_str()) == 0; }

std::u16string DefaultSystemCommonFolder() { return u"/var/lib/quenvar/"; }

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

// ---- Threads and time ------------------------------------------------------------------------

namespace {
// Bumped in a forked child, whose one thread must not keep its parent's cached id.
std::atomic<uint32_t> gForkGeneration{0};
const int gForkHook = pthread_atfork(nullptr, nullptr, [] { ++gForkGeneration; });
}  // namespace

uint32_t CurrentThreadId() {
  // Cached per thread: the system call costs as much as a whole log entry's formatting.
  thread_local uint32_t generation = UINT32_MAX;
  thread_local uint32_t id = 0;
  uint32_t now = gForkGeneration.load(std::memory_order_relaxed);
  if (generation != now) {
    id = static_cast<uint32_t>(syscall(SYS_gettid));
    generation = now;
  }
  return id;
}

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};
}  // namespace

bool RunOnThreadWithStack(size_t stackBytes, void (*fn)(void*), void* arg,
                          uint32_t waitMilliseconds) {
  // Owned by the thread once it runs: a thread that outlives the wait must not use freed memory.
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (start == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete start;
    return false;
  }
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* s = static_cast<ThreadStart*>(p);
                       s->fn(s->arg);
                       return nullptr;
                     },
                     start) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    delete start;
    return false;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += waitMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(waitMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) {
    pthread_detach(thread);
    return false;  // `start` stays with the running thread
  }
  delete start;
  return true;
}

LocalTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

static_assert(sizeof(pthread_mutex_t) <= 64);

CriticalSection::CriticalSection() noexcept {
  new (storage_) pthread_mutex_t;
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr);
}
CriticalSection::~CriticalSection() {
  pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void CriticalSection::Enter() noexcept {
  pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void CriticalSection::Leave() noexcept {
  pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
}

}  // namespace qv::platform

// ---- Benchmark-only reference ----------------------------------------------------------------

namespace qv::platform::reference {

namespace {

struct IconvHandle {
  iconv_t cd;
  IconvHandle(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
};

size_t Convert(iconv_t cd, const void* in, size_t inBytes, void* out, size_t outBytes) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = static_cast<char*>(const_cast<void*>(in));
  char* dst = static_cast<char*>(out);
  size_t dstLeft = outBytes;
  if (iconv(cd, &src, &inBytes, &dst, &dstLeft) == static_cast<size_t>(-1)) return 0;
  return outBytes - dstLeft;
}

}  // namespace

size_t IconvUtf8ToUtf16(std::string_view in, char16_t* out, size_t outUnits) {
  thread_local IconvHandle handle("UTF-16LE", "UTF-8");
  return Convert(handle.cd, in.data(), in.size(), out, outUnits * sizeof(char16_t)) /
         sizeof(char16_t);
}

size_t IconvUtf16ToUtf8(std::u16string_view in, char* out, size_t outBytes) {
  thread_local IconvHandle handle("UTF-8", "UTF-16LE");
  return Convert(handle.cd, in.data(), in.size() * sizeof(char16_t), out, outBytes);
}

}  // namespace qv::platform::reference

// ---- INI -------------------------------------------------------------------------------------

namespace qv::platform {

std::u16string ReadIniString(const std::u16string& section, const std::u16string& key,
                             const std::u16string& file) {
  std::string bytes;
  if (!ReadBounded(PathToNative(file), kMaxSettingsFileBytes, bytes)) return std::u16string();
  return ini::Lookup(ini::DecodeFile(bytes), section, key);
}

}  // namespace qv::platform
