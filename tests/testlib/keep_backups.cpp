// The test variant keeps every backup a rotation replaces, when the log's folder holds a file
// "keep-backups": a second name, "Quenvar.log.1.kept-<thread>-<n>", made just before the
// replacement, so that a test can find every entry that was ever written.
#include <atomic>
#include <string>

#include "platform/for_tests.h"
#include "platform/log_backend.h"
#include "platform/platform.h"

namespace qv::platform::log_backend {

void BeforeBackupReplaced(const std::u16string& backup) {
  static std::atomic<unsigned> serial{0};
  const std::u16string folder =
      backup.substr(0, backup.size() - std::u16string(u"Quenvar.log.1").size());
  if (!PathExists(folder + u"keep-backups") || !PathExists(backup)) return;
  const std::u16string thread = NarrowToWide(std::to_string(CurrentThreadId()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::u16string name =
        backup + u".kept-" + thread + u"-" + NarrowToWide(std::to_string(serial++));
    if (MakeHardLink(backup, name)) return;
  }
}

}  // namespace qv::platform::log_backend
