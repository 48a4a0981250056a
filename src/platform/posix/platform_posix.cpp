// POSIX backend of the platform interface (Linux, glibc).
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/error.h"
#include "platform/ini_text.h"
#include "platform/narrow_backend.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace qv::platform {

const char16_t kPathSeparator = u'/';

namespace {

std::string PathToNative(const std::u16string& path) { return utf8::ToUtf8(path); }

std::u16string PathFromNative(std::string_view path) {
  std::u16string out;
  utf8::AppendUtf16(path, out);
  return out;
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
  // The thread keeps its latest locale for its lifetime; an earlier one is freed once replaced.
  thread_local locale_t named = static_cast<locale_t>(nullptr);
  locale_t next = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (next == static_cast<locale_t>(nullptr)) return false;
  if (uselocale(next) == static_cast<locale_t>(nullptr)) {
    freelocale(next);
    return false;
  }
  if (named != static_cast<locale_t>(nullptr)) freelocale(named);
  named = next;
  return true;
}

// ---- Modules ---------------------------------------------------------------------------------

ModuleHandle LoadModule(const std::u16string& path) {
  std::string native = PathToNative(path);
  return dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return dlsym(module, name);
}

namespace {
std::u16string FolderOf(std::string path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::u16string();
  return PathFromNative(std::string_view(path).substr(0, slash + 1));
}
}  // namespace

std::u16string ModuleFolderOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::u16string();
  return FolderOf(info.dli_fname);
}

std::u16string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::u16string();
  return FolderOf(std::string(buf, static_cast<size_t>(n)));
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

bool CopyFileReplace(const std::u16string& from, const std::u16string& to) {
  int in = open(PathToNative(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  int out =
      open(PathToNative(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

bool MakeDirectory(const std::u16string& path) {
  return mkdir(PathToNative(path).c_str(), 0755) == 0 || errno == EEXIST;
}

bool RemoveFile(const std::u16string& path) { return unlink(PathToNative(path).c_str()) == 0; }

std::u16string DefaultSystemCommonFolder() { return u"/var/lib/quenvar/"; }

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
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1);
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

void AppendFile::Close() {
  if (handle_ == nullptr) return;
  close(static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1));
  handle_ = nullptr;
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

CriticalSection::CriticalSection() {
  new (storage_) pthread_mutex_t;
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr);
}
CriticalSection::~CriticalSection() {
  pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void CriticalSection::Enter() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void CriticalSection::Leave() {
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
  int fd = open(PathToNative(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::u16string();
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ini::Lookup(ini::DecodeFile(bytes), section, key);
}

}  // namespace qv::platform
