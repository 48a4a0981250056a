// iconv's own UTF-8 <-> UTF-16LE conversions, the reference the benchmarks set ours against.
// Built into qv_platform_reference, never into the library.
#include "platform/posix/iconv_reference.h"

#include <iconv.h>

namespace qv::platform::reference {

namespace {

// Runs whole-buffer conversions between UTF-8 and UTF-16LE through iconv descriptors that each
// thread opens once per direction and closes when it ends.
struct IconvHandle {
  iconv_t cd;
  IconvHandle(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  // A copy would close the same descriptor twice.
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
};

size_t Convert(iconv_t cd, const void* in, size_t inBytes, void* out, size_t outBytes) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = static_cast<char*>(const_cast<void*>(in));
  char* dst = static_cast<char*>(out);
  size_t dstLeft = outBytes;
  // Any stop counts as failure, even if part of the output was written; an empty input gives 0 as
  // well.
  if (iconv(cd, &src, &inBytes, &dst, &dstLeft) == static_cast<size_t>(-1)) return 0;
  return outBytes - dstLeft;
}

}  // namespace

size_t IconvUtf8ToUtf16(std::string_view in, char16_t* out, size_t outUnits) {
  thread_local IconvHandle handle("UTF-16LE", "UTF-8");
  // Convert counts bytes, so both sizes are scaled: C3 A9 becomes 2 bytes of UTF-16, returned as 1
  // unit.
  return Convert(handle.cd, in.data(), in.size(), out, outUnits * sizeof(char16_t)) /
         sizeof(char16_t);
}

size_t IconvUtf16ToUtf8(std::u16string_view in, char* out, size_t outBytes) {
  thread_local IconvHandle handle("UTF-8", "UTF-16LE");
  return Convert(handle.cd, in.data(), in.size() * sizeof(char16_t), out, outBytes);
}

}  // namespace qv::platform::reference
