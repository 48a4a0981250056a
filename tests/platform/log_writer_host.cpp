// A host process for the log tests: loads the library from a folder and writes log entries of one
// fixed length through GetUnreadMsgCount, which logs its parameter text on every call.
//
//   qv_log_writer_host <library folder> <writer> <entries> <line bytes> <label bytes> [options]
//
// The folder is given without its trailing separator.
// <label bytes> is the length of "GetUnreadMsgCount:<line>" in an entry; each entry's parameter
// text "w=<writer>;n=<serial>;x=xxx...;" is padded so that the whole line, with this process's
// thread id and the line end, is <line bytes> long. Unless told otherwise, the process creates
// "ready.<writer>" in the folder once the library is loaded and starts writing when "go" exists
// there. Options:
//   now             start writing at once (no ready or go file)
//   empty-lock=<k>  empty Quenvar.log.lock from outside before entry k
//   pause=<k>       after entry k, create "paused.<writer>" and wait for "resume" in the folder
//   fork=<k>        after entry k, fork: the child writes all its entries as writer <writer>+1
//                   while this process writes the rest; exits non-zero when the child failed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/for_tests.h"
#include "platform/platform.h"
#include "quenvar_api.h"

namespace {

constexpr size_t kStampAndLevel = 23 + 5;  // "2026-12-22 16:30:01.123" " L1 T"

bool WaitFor(const std::u16string& file) {
  for (int i = 0; i < 120000; ++i) {
    if (qv::platform::PathExists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Writes entries [from, to) as `writer`; false when the line cannot have the asked length.
bool WriteEntries(const qv::QuenvarApi& api, int writer, int from, int to, size_t lineBytes,
                  size_t labelBytes) {
  const size_t prefix =
      kStampAndLevel + std::to_string(qv::platform::CurrentThreadId()).size() + 1 + labelBytes + 1;
  char head[32];
  std::snprintf(head, sizeof head, "w=%02d;n=%06d;x=", writer, 0);
  const size_t probe = std::strlen(head);
  if (lineBytes < prefix + probe + 2) return false;
  const size_t pad = lineBytes - prefix - probe - 2;  // the closing ';' and the line end
  for (int n = from; n < to; ++n) {
    std::snprintf(head, sizeof head, "w=%02d;n=%06d;x=", writer, n);
    const std::string params = head + std::string(pad, 'x') + ";";
    int32_t count = 0;
    api.GetUnreadMsgCount(params.c_str(), &count);
  }
  return true;
}

int Option(int argc, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 6; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atoi(argv[i] + n + 1);
  }
  return -1;
}

bool Flag(int argc, char** argv, const char* name) {
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: qv_log_writer_host <folder> <writer> <entries> <line> <label> [now] "
                 "[empty-lock=<k>] [pause=<k>] [fork=<k>]\n");
    return 2;
  }
  const std::string folderBytes =
      argv[1] + std::string(1, static_cast<char>(qv::platform::kPathSeparator));
  const std::u16string folder = qv::platform::NarrowToWide(folderBytes);
  const int writer = std::atoi(argv[2]);
  const int entries = std::atoi(argv[3]);
  const size_t lineBytes = std::strtoul(argv[4], nullptr, 10);
  const size_t labelBytes = std::strtoul(argv[5], nullptr, 10);
  const int emptyLockAt = Option(argc, argv, "empty-lock");
  const int forkAt = Option(argc, argv, "fork");
  const int pauseAt = Option(argc, argv, "pause");

  qv::platform::ModuleHandle module =
      qv::platform::LoadModule(folder + std::u16string(qv::platform::LibraryFileName()));
  qv::QuenvarApi api;
  if (module == nullptr || !qv::ResolveQuenvarApi(module, api).empty()) {
    std::fprintf(stderr, "qv_log_writer_host: cannot load the library from %s\n", argv[1]);
    return 3;
  }

  if (!Flag(argc, argv, "now")) {
    FILE* ready = std::fopen((folderBytes + "ready." + std::to_string(writer)).c_str(), "wb");
    if (ready == nullptr) return 6;
    std::fclose(ready);
    if (!WaitFor(folder + u"go")) return 5;
  }
  int next = 0;
  if (emptyLockAt >= 0) {
    if (!WriteEntries(api, writer, 0, emptyLockAt, lineBytes, labelBytes)) return 4;
    std::error_code ignored;
    std::filesystem::resize_file(folderBytes + "Quenvar.log.lock", 0, ignored);
    next = emptyLockAt;
  }
  if (pauseAt >= 0) {
    if (!WriteEntries(api, writer, next, pauseAt, lineBytes, labelBytes)) return 4;
    FILE* paused = std::fopen((folderBytes + "paused." + std::to_string(writer)).c_str(), "wb");
    if (paused == nullptr) return 6;
    std::fclose(paused);
    if (!WaitFor(folder + u"resume")) return 5;
    next = pauseAt;
  }
  if (forkAt >= 0) {
    if (!WriteEntries(api, writer, next, forkAt, lineBytes, labelBytes)) return 4;
    const int child = qv::platform::ForkProcess();
    if (child < 0) return 7;
    if (child == 0) {
      // The child's own thread id is refreshed after the fork, so its lines have their own length.
      std::_Exit(WriteEntries(api, writer + 1, 0, entries, lineBytes, labelBytes) ? 0 : 4);
    }
    const bool ok = WriteEntries(api, writer, forkAt, entries, lineBytes, labelBytes);
    const qv::platform::ProcessOutcome outcome = qv::platform::WaitForChild(child);
    if (!ok) return 4;
    if (!outcome.finished || outcome.signalled) return 8;
    return outcome.code;
  }
  return WriteEntries(api, writer, next, entries, lineBytes, labelBytes) ? 0 : 4;
}
