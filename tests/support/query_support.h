// Helpers of the query and command tests: a host result buffer that can tell whether the library
// wrote into it, and the messages of Quenvar.log by label.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "qv_test.h"

namespace qv::test {

// Parameter texts of the two list exports that pass every check.
inline constexpr const char* kListParams =
    "pageNo=1;pageSize=10;taxpayerNo=T1;personAccount=acc;token=tk;";
inline constexpr const char* kLatestParams =
    "taxpayerNo=T1;count=5;personAccount=acc;token=tk;processType=1;";

// A host buffer of the size the library assumes, plus a guard zone it must never reach. Filled
// with a pattern, so "untouched" means every byte still holds it.
class HostBuffer {
 public:
  static constexpr size_t kSize = QV_RESULT_BUFFER_SIZE;
  static constexpr size_t kGuard = 64;
  static constexpr char kPattern = '\x5a';

  HostBuffer() : bytes_(kSize + kGuard, kPattern) {}
  char* data() { return bytes_.data(); }
  // Compared as memory: a loop over the megabyte costs a sanitizer build tens of milliseconds.
  bool Untouched() const { return std::memcmp(bytes_.data(), Pattern(), bytes_.size()) == 0; }
  bool GuardIntact() const { return std::memcmp(bytes_.data() + kSize, Pattern(), kGuard) == 0; }
  // The zero-terminated text at the start; empty when no zero lies inside the assumed size.
  std::string Text() const {
    const void* zero = std::memchr(bytes_.data(), '\0', kSize);
    if (zero == nullptr) return std::string();
    return std::string(bytes_.data(), static_cast<const char*>(zero) - bytes_.data());
  }
  bool HasZeroInside() const { return std::memchr(bytes_.data(), '\0', kSize) != nullptr; }

 private:
  static const char* Pattern() {
    static const std::vector<char> pattern(kSize + kGuard, kPattern);
    return pattern.data();
  }
  std::vector<char> bytes_;
};

// The message parts of the log entries with this label, in order. An entry reads
// "<date> <time> L<level> T<thread> <label>:<line> <message>".
inline std::vector<std::string> LogMessages(const LibraryFolder& lib, const std::string& label) {
  std::vector<std::string> out;
  for (const std::string& line : lib.LogLines()) {
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const size_t space = line.find(' ', at);
    const std::string labelLine =
        line.substr(at, space == std::string::npos ? std::string::npos : space - at);
    const size_t colon = labelLine.rfind(':');
    if (colon == std::string::npos || labelLine.substr(0, colon) != label) continue;
    out.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
  }
  return out;
}

}  // namespace qv::test
