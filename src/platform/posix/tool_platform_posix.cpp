// What the host tools need from POSIX beyond the library's needs (tool_platform.h): a shared
// object's version from its name, whether the loader finds an imported object, whether a folder
// takes new files, and stop requests handled on a thread of their own.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/log_backend.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/tool_platform.h"
#include "platform/utf8.h"

namespace qv::platform {

// Follows a shared object's links to take the version from its real name, and turns SIGINT and
// SIGTERM into ordinary calls. The signal handler only writes a byte to a process-wide pipe; a
// detached thread blocks on the other end and calls onStop for each byte it reads.
std::u16string FileVersion(const std::u16string& path, std::u16string* reason) {
  char* real = realpath(utf8::ToUtf8(path).c_str(), nullptr);
  if (real == nullptr) {
    if (reason != nullptr) {
      reason->clear();
      utf8::AppendUtf16(std::strerror(errno), *reason);
    }
    return std::u16string();
  }
  std::string name = real;
  std::free(real);
  name = name.substr(name.rfind('/') + 1);
  const size_t so = name.rfind(".so.");
  std::string version = so == std::string::npos ? std::string() : name.substr(so + 4);
  // "libx.so.1.2" leaves "1.2" and passes; "libx.so" leaves nothing and "libx.so.1-rc" has other
  // characters, so both are refused.
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) {
    if (reason != nullptr) *reason = u"the file name carries no version";
    return std::u16string();
  }
  std::u16string out;
  utf8::AppendUtf16(version, out);
  return out;
}

namespace {

// A file the loader would take for a module of this process: a shared object of its word size.
bool IsLoadableObject(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  unsigned char head[5] = {};
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool read = regular && ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  close(fd);
  return read &&
         std::memcmp(head,
                     "\x7F"
                     "ELF",
                     4) == 0 &&
         head[4] == (sizeof(void*) == 8 ? 2 : 1);
}

// Whether the loader's cache (/etc/ld.so.cache, glibc's format 1.1) names a loadable object for
// `name`.
bool InLoaderCache(const std::string& name) {
  std::string cache;
  if (!ReadBoundedFile(u"/etc/ld.so.cache", 64u * 1024u * 1024u, cache)) return false;
  constexpr std::string_view kMagic = "glibc-ld.so.cache1.1";
  const size_t base = cache.find(kMagic);
  if (base == std::string::npos || cache.size() < base + 48) return false;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, cache.data() + at, sizeof v);
    return v;
  };
  // After the magic: the count of entries, the size of the strings, flags, then 24-byte entries
  // whose key and value are offsets from the magic.
  const uint32_t count = u32(base + 20);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = base + 48 + i * 24;
    if (entry + 24 > cache.size()) break;
    const uint64_t key = base + u32(static_cast<size_t>(entry) + 4);
    const uint64_t value = base + u32(static_cast<size_t>(entry) + 8);
    if (key >= cache.size() || value >= cache.size()) continue;
    if (std::strncmp(cache.c_str() + key, name.c_str(), name.size() + 1) == 0 &&
        IsLoadableObject(cache.c_str() + value)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::u16string MissingImport(const std::u16string& name, const std::u16string& importerFolder,
                             const std::vector<std::u16string>& searchFolders) {
  const std::string native = posix::PathToNative(name);
  if (native.find('/') != std::string::npos) {
    return IsLoadableObject(native) ? std::u16string() : u"no such shared object";
  }
  // Already in this process (the C and C++ runtimes): found, and nothing is loaded.
  if (void* held = dlopen(native.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    dlclose(held);
    return std::u16string();
  }
  std::vector<std::u16string> folders = {importerFolder};
  folders.insert(folders.end(), searchFolders.begin(), searchFolders.end());
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string_view list(env);
    while (!list.empty()) {
      const size_t colon = list.find(':');
      std::u16string folder = posix::PathFromNative(list.substr(0, colon));
      if (!folder.empty()) folders.push_back(folder + u"/");
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  for (const std::u16string& folder : folders) {
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/') path += u'/';
    if (IsLoadableObject(posix::PathToNative(path + name))) return std::u16string();
  }
  if (InLoaderCache(native)) return std::u16string();
  for (const char* folder : {"/lib64/", "/usr/lib64/", "/lib/", "/usr/lib/"}) {
    if (IsLoadableObject(folder + native)) return std::u16string();
  }
  return u"not beside it, not in its run path, LD_LIBRARY_PATH, the loader's cache or the system "
         u"folders";
}

std::u16string FolderNotWritable(const std::u16string& folder) {
  // The log writer's own test; it leaves errno as access() set it.
  errno = 0;
  if (log_backend::CanCreateIn(folder)) return std::u16string();
  std::u16string why;
  utf8::AppendUtf16(std::strerror(errno), why);
  return why;
}

bool RunningUnderWine() { return false; }

namespace {

int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(gStopPipe[1], &byte, 1);  // async-signal-safe
  errno = saved;
}

}  // namespace

void CatchStopRequests(void (*onStop)()) {
  // The read end is no longer -1 once the pipe exists, so a later call returns here and the first
  // onStop stays in force.
  if (gStopPipe[0] != -1 || pipe(gStopPipe) != 0) return;
  // With a full pipe the handler's write fails instead of blocking; the bytes already waiting
  // still wake the thread.
  fcntl(gStopPipe[1], F_SETFL, O_NONBLOCK);
  std::thread([onStop] {
    char byte = 0;
    for (;;) {
      const ssize_t n = read(gStopPipe[0], &byte, 1);
      if (n == 1) {
        onStop();
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }).detach();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void StopRequestHandled() {}

}  // namespace qv::platform
