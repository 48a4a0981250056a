// Text in the calling thread's code page on Windows (CP_THREAD_ACP), converted with no best fit.
#include <string>

#include "platform/error.h"
#include "platform/narrow_backend.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qv::platform {

namespace {

[[noreturn]] void ThrowLastError() {
  DWORD err = GetLastError();
  if (err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY) throw Error(kOutOfMemory);
  throw Error(ConversionFailure(err));
}

}  // namespace

std::u16string NarrowToWide(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  if (text.size() > 0x7FFFFFFF) throw Error(kInvalidArg);
  int len = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), len, nullptr, 0);
  if (n <= 0) ThrowLastError();
  out.resize(static_cast<size_t>(n));
  n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), len,
                          reinterpret_cast<wchar_t*>(out.data()), n);
  if (n <= 0) ThrowLastError();
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace backend {

namespace {

// WideCharToMultiByte with no best fit; SIZE_MAX when `out` is given and too small.
size_t NarrowOnce(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  *fit = Fit::kExact;
  if (text.empty()) return 0;
  if (text.size() > 0x7FFFFFFF) throw Error(kInvalidArg);
  if (out != nullptr && outSize == 0) return SIZE_MAX;  // a room of 0 would only measure
  const auto* src = reinterpret_cast<const wchar_t*>(text.data());
  const int len = static_cast<int>(text.size());
  const int room = out == nullptr         ? 0
                   : outSize > 0x7FFFFFFF ? 0x7FFFFFFF
                                          : static_cast<int>(outSize);
  // No best fit: a character that would not come back from the code page as itself becomes the
  // default character, and the flag tells.
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, src, len, out, room, nullptr,
                              &usedDefault);
  if (n <= 0 &&
      (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
    // UTF-8 as the ANSI code page takes neither: it holds every character, and only an unpaired
    // surrogate (written as U+FFFD) is not exact.
    n = WideCharToMultiByte(CP_THREAD_ACP, WC_ERR_INVALID_CHARS, src, len, out, room, nullptr,
                            nullptr);
    if (n <= 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
      usedDefault = TRUE;
      n = WideCharToMultiByte(CP_THREAD_ACP, 0, src, len, out, room, nullptr, nullptr);
    }
  }
  if (n <= 0 && out != nullptr && GetLastError() == ERROR_INSUFFICIENT_BUFFER) return SIZE_MAX;
  if (n <= 0) ThrowLastError();
  if (usedDefault) *fit = Fit::kDefaulted;
  return static_cast<size_t>(n);
}

}  // namespace

size_t Narrow(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  if (outSize > 0x7FFFFFFF) throw Error(kInvalidArg);
  const size_t n = NarrowOnce(text, out, outSize, fit);
  if (n == SIZE_MAX) throw Error(kInvalidArg);
  return n;
}

size_t NarrowBounded(std::u16string_view text, char* out, size_t outSize, Fit* fit) {
  return NarrowOnce(text, out, outSize, fit);
}

}  // namespace backend

bool ThreadCodePageIsUtf8() {
  CPINFOEXW info{};
  return GetCPInfoExW(CP_THREAD_ACP, 0, &info) != 0 && info.CodePage == CP_UTF8;
}

}  // namespace qv::platform
