// A host process for the log tests: loads the library from a folder and writes log entries of one
// fixed length through GetUnreadMsgCount, which logs its parameter text on every call.
//
//   qv_log_writer_host <library folder> <writer> <entries> <line bytes> <label bytes>
//
// The folder is given without its trailing separator.
// <label bytes> is the length of "GetUnreadMsgCount:<line>" in an entry; each entry's parameter
// text "w=<writer>;n=<serial>;x=xxx...;" is padded so that the whole line, with this process's
// thread id and the line end, is <line bytes> long. The process creates "ready.<writer>" in the
// folder once the library is loaded and starts writing when "go" exists there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: qv_log_writer_host <folder> <writer> <entries> <line> <label>\n");
    return 2;
  }
  const std::string folderBytes =
      argv[1] + std::string(1, static_cast<char>(qv::platform::kPathSeparator));
  const std::u16string folder = qv::platform::NarrowToWide(folderBytes);
  const int writer = std::atoi(argv[2]);
  const int entries = std::atoi(argv[3]);
  const size_t lineBytes = std::strtoul(argv[4], nullptr, 10);
  const size_t labelBytes = std::strtoul(argv[5], nullptr, 10);

  qv::platform::ModuleHandle module =
      qv::platform::LoadModule(folder + std::u16string(qv::platform::LibraryFileName()));
  qv::QuenvarApi api;
  if (module == nullptr || !qv::ResolveQuenvarApi(module, api).empty()) {
    std::fprintf(stderr, "qv_log_writer_host: cannot load the library from %s\n", argv[1]);
    return 3;
  }
  const size_t prefix =
      kStampAndLevel + std::to_string(qv::platform::CurrentThreadId()).size() + 1 + labelBytes + 1;
  char head[32];
  std::snprintf(head, sizeof head, "w=%02d;n=%06d;x=", writer, 0);
  const std::string probe = head;
  if (lineBytes < prefix + probe.size() + 2) return 4;
  const size_t pad = lineBytes - prefix - probe.size() - 2;  // the closing ';' and the line end

  FILE* ready = std::fopen((folderBytes + "ready." + std::to_string(writer)).c_str(), "wb");
  if (ready == nullptr) return 6;
  std::fclose(ready);
  if (!WaitFor(folder + u"go")) return 5;
  for (int n = 0; n < entries; ++n) {
    std::snprintf(head, sizeof head, "w=%02d;n=%06d;x=", writer, n);
    const std::string params = head + std::string(pad, 'x') + ";";
    int32_t count = 0;
    api.GetUnreadMsgCount(params.c_str(), &count);
  }
  return 0;
}
