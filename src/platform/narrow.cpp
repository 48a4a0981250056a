// The code-page conversions every platform shares, built on the backend's (narrow_backend.h): text
// whose characters the code page does not all hold exactly is narrowed one character at a time.
#include <cstring>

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
  backend::Fit fit;
  const size_t n = backend::Narrow(json, nullptr, 0, &fit);
  if (fit == backend::Fit::kExact) return n;
  return PerCharacter(json, nullptr, 0, Unheld::kJsonEscape);
}

size_t JsonToNarrowInto(std::u16string_view json, char* out, size_t outSize) {
  // The plain form is never longer than the escaped one, so it fits where the escaped one does.
  backend::Fit fit;
  const size_t n = backend::Narrow(json, out, outSize, &fit);
  if (fit == backend::Fit::kExact) return n;
  return PerCharacter(json, out, outSize, Unheld::kJsonEscape);
}

size_t JsonToNarrowBounded(std::u16string_view json, char* out, size_t outSize) {
  // The plain form is never longer than the escaped one: when it does not fit, neither does that.
  backend::Fit fit;
  const size_t n = backend::NarrowBounded(json, out, outSize, &fit);
  if (n == SIZE_MAX || fit == backend::Fit::kExact) return n;
  if (PerCharacter(json, nullptr, 0, Unheld::kJsonEscape) > outSize) return SIZE_MAX;
  return PerCharacter(json, out, outSize, Unheld::kJsonEscape);
}

std::string JsonToNarrow(std::u16string_view json) {
  std::string out(JsonNarrowSize(json), '\0');
  out.resize(JsonToNarrowInto(json, out.data(), out.size()));
  return out;
}

}  // namespace qv::platform
