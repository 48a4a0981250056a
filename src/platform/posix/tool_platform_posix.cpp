// What the host tools need from POSIX beyond the library's needs (tool_platform.h): a shared
// object's version from its name, and stop requests handled on a thread of their own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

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
