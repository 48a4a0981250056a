// The code-page conversions every platform shares, built on the backend's (narrow_backend.h): text
// whose characters the code page does not all hold exactly is narrowed one character at a time.
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/narrow_backend.h"
#include "platform/platform.h"

namespace qv::platform {

std::u16string NarrowToWide(const char* text) {
  if (text == nullptr) return std::u16string();
  return NarrowToWide(std::string_view(text));
}

namespace {

enum class Unheld { kDefaultCharacter, kJsonEscape };

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The narrow form built one character at a time (with `out` null only counted), for text in which
// some character is not held exactly: ASCII, which every code page holds, as it is; every other
// character converted on its own and kept only when exact, otherwise written as `unheld` says.
size_t PerCharacter(std::u16string_view text, char* out, size_t outSize, Unheld unheld) {
  size_t n = 0;
  auto put = [&](const char* bytes, size_t len) {
    if (out != nullptr) {
      if (n + len > outSize) throw Error(kInvalidArg);
      std::memcpy(out + n, bytes, len);
    }
    n += len;
  };
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    if (c < 0x80) {
      const char ascii = static_cast<char>(c);
      put(&ascii, 1);
      ++i;
      continue;
    }
    const size_t units =
        IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
    char bytes[16];
    backend::Fit fit;
    const size_t len = backend::Narrow(text.substr(i, units), bytes, sizeof bytes, &fit);
    // A character above ASCII that became an ASCII byte (glibc's Shift-JIS and EUC-JP write
    // U+00A5 as 0x5C) reads back as that byte: in JSON a backslash, so it is escaped there.
    if (fit == backend::Fit::kExact && unheld == Unheld::kJsonEscape && len == 1 &&
        static_cast<unsigned char>(bytes[0]) < 0x80) {
      fit = backend::Fit::kDefaulted;
    }
    if (fit == backend::Fit::kExact) {
      put(bytes, len);
    } else if (unheld == Unheld::kDefaultCharacter) {
      put("?", 1);
    } else {
      for (size_t k = 0; k < units; ++k) {
        // An unpaired surrogate is no character: U+FFFD stands for it, which every JSON parser
        // accepts (a lone surrogate escape is refused by most).
        char16_t unit =
            units == 1 && (IsHighSurrogate(c) || IsLowSurrogate(c)) ? u'\uFFFD' : text[i + k];
        const char escape[6] = {'\\',
                                'u',
                                kHex[unit >> 12],
                                kHex[(unit >> 8) & 0xF],
                                kHex[(unit >> 4) & 0xF],
                                kHex[unit & 0xF]};
        put(escape, sizeof escape);
      }
    }
    i += units;
  }
  return n;
}

// Whether an exact narrow form of JSON may still hold a character above ASCII as an ASCII byte:
// when it has more ASCII bytes than the text has ASCII units. (A lead or trail byte in the ASCII
// range counts too, so this may send a document of such a code page the per-character way for
// nothing; never the other way round.)
bool MayHoldAsciiLookAlike(std::u16string_view json, const char* out, size_t n) {
  if (!backend::kAsciiLookAlikes) return false;
  size_t asciiUnits = 0;
  for (char16_t c : json) asciiUnits += c < 0x80;
  size_t asciiBytes = 0;
  for (size_t i = 0; i < n; ++i) asciiBytes += static_cast<unsigned char>(out[i]) < 0x80;
  return asciiBytes > asciiUnits;
}

}  // namespace

size_t NarrowSize(std::u16string_view text) {
  backend::Fit fit;
  const size_t n = backend::Narrow(text, nullptr, 0, &fit);
  if (fit != backend::Fit::kApproximated) return n;
  return PerCharacter(text, nullptr, 0, Unheld::kDefaultCharacter);
}

size_t WideToNarrowInto(std::u16string_view text, char* out, size_t outSize) {
  backend::Fit fit;
  const size_t n = backend::Narrow(text, out, outSize, &fit);
  if (fit != backend::Fit::kApproximated) return n;
  return PerCharacter(text, out, outSize, Unheld::kDefaultCharacter);
}

std::string WideToNarrow(std::u16string_view text) {
  std::string out(NarrowSize(text), '\0');
  out.resize(WideToNarrowInto(text, out.data(), out.size()));
  return out;
}

size_t JsonNarrowSize(std::u16string_view json) {
  std::string plain(NarrowSize(json), '\0');
  backend::Fit fit;
  const size_t n = backend::Narrow(json, plain.data(), plain.size(), &fit);
  if (fit == backend::Fit::kExact && !MayHoldAsciiLookAlike(json, plain.data(), n)) return n;
  return PerCharacter(json, nullptr, 0, Unheld::kJsonEscape);
}

size_t JsonToNarrowInto(std::u16string_view json, char* out, size_t outSize) {
  // The plain form is never longer than the escaped one, so it fits where the escaped one does.
  backend::Fit fit;
  const size_t n = backend::Narrow(json, out, outSize, &fit);
  if (fit == backend::Fit::kExact && !MayHoldAsciiLookAlike(json, out, n)) return n;
  return PerCharacter(json, out, outSize, Unheld::kJsonEscape);
}

size_t JsonToNarrowBounded(std::u16string_view json, char* out, size_t outSize) {
  // The plain form is never longer than the escaped one: when it does not fit, neither does that.
  backend::Fit fit;
  const size_t n = backend::NarrowBounded(json, out, outSize, &fit);
  if (n == SIZE_MAX) return n;
  if (fit == backend::Fit::kExact && !MayHoldAsciiLookAlike(json, out, n)) return n;
  if (PerCharacter(json, nullptr, 0, Unheld::kJsonEscape) > outSize) return SIZE_MAX;
  return PerCharacter(json, out, outSize, Unheld::kJsonEscape);
}

std::string JsonToNarrow(std::u16string_view json) {
  std::string out(JsonNarrowSize(json), '\0');
  out.resize(JsonToNarrowInto(json, out.data(), out.size()));
  return out;
}

}  // namespace qv::platform
