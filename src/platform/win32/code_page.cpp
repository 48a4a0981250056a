// Text in the calling thread's code page on Windows (CP_THREAD_ACP), converted with no best fit.
#include <cstring>
#include <string>
#include <vector>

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

const bool kAsciiLookAlikes = false;

CodePageKey ThreadCodePageKey() {
  CodePageKey key;
  CPINFOEXW info{};
  if (GetCPInfoExW(CP_THREAD_ACP, 0, &info) == 0) return key;  // number 0: no table
  key.number = info.CodePage;
  key.utf8 = info.CodePage == CP_UTF8;
  return key;
}

bool BuildNarrowTable(const CodePageKey& key, uint16_t* table) {
  std::memset(table, 0, 65536 * sizeof(uint16_t));
  CPINFOEXW info{};
  if (key.number == 0 || key.utf8 || GetCPInfoExW(key.number, 0, &info) == 0 ||
      info.MaxCharSize < 1 || info.MaxCharSize > 2) {
    return false;
  }
  bool lead[256] = {};
  for (size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
  }
  // Every unit but zero and the surrogates in one call: with no best fit, a unit that would not
  // come back as itself becomes the default character, so that character marks "not held".
  std::vector<wchar_t> units;
  units.reserve(65536);
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u < 0xD800 || u > 0xDFFF) units.push_back(static_cast<wchar_t>(u));
  }
  std::vector<char> bytes(2 * units.size());
  const int n = WideCharToMultiByte(key.number, WC_NO_BEST_FIT_CHARS, units.data(),
                                    static_cast<int>(units.size()), bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, nullptr);
  if (n <= 0) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned defaultChar = info.DefaultChar[1] != 0
                                   ? (info.DefaultChar[0] << 8) | info.DefaultChar[1]
                                   : info.DefaultChar[0];
  // The one unit, if any, that is itself the default character's: its entry is checked alone.
  wchar_t defaultUnit = 0;
  if (MultiByteToWideChar(key.number, 0, reinterpret_cast<const char*>(info.DefaultChar),
                          info.DefaultChar[1] != 0 ? 2 : 1, &defaultUnit, 1) != 1) {
    defaultUnit = 0;
  }
  size_t at = 0;
  for (wchar_t u : units) {
    if (at >= static_cast<size_t>(n)) return false;
    unsigned form = b[at++];
    if (lead[form]) {
      if (at >= static_cast<size_t>(n)) return false;
      form = (form << 8) | b[at++];
    }
    if (u < 0x80) {
      if (form != u) return false;  // ASCII must be itself
      continue;
    }
    // A character above ASCII never becomes an ASCII byte: read back, that byte would be itself
    // (a backslash or a quote inside a JSON string).
    table[u] = form == defaultChar || form < 0x80 ? 0 : static_cast<uint16_t>(form);
  }
  if (at != static_cast<size_t>(n)) return false;
  if (defaultUnit >= 0x80 && (defaultUnit < 0xD800 || defaultUnit > 0xDFFF)) {
    char alone[4];
    BOOL usedDefault = FALSE;
    const int k = WideCharToMultiByte(key.number, WC_NO_BEST_FIT_CHARS, &defaultUnit, 1, alone,
                                      sizeof alone, nullptr, &usedDefault);
    if (k >= 1 && k <= 2 && !usedDefault) {
      const auto* a = reinterpret_cast<const unsigned char*>(alone);
      table[defaultUnit] = static_cast<uint16_t>(k == 1 ? a[0] : (a[0] << 8) | a[1]);
    }
  }
  return true;
}

}  // namespace backend

}  // namespace qv::platform

namespace qv::platform {

std::u16string ThreadCodePageName() {
  CPINFOEXW info{};
  if (GetCPInfoExW(CP_THREAD_ACP, 0, &info) == 0) return u"an unknown code page";
  // Windows names it "936  (ANSI/OEM - Simplified Chinese GBK)", Wine "ANSI Latin 1": the number
  // first either way.
  std::u16string name = win32::FromW(info.CodePageName, wcsnlen(info.CodePageName, MAX_PATH));
  const size_t text = name.find_first_not_of(u"0123456789 ");
  name = text == std::u16string::npos ? std::u16string() : name.substr(text);
  if (name.size() >= 2 && name.front() == u'(' && name.back() == u')') {
    name = name.substr(1, name.size() - 2);
  }
  const std::string number = std::to_string(info.CodePage);
  std::u16string out(number.begin(), number.end());
  if (!name.empty()) out += u" (" + name + u")";
  return out;
}

}  // namespace qv::platform
