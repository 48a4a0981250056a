// Base64 of a text's UTF-8 bytes.
#include "base64.h"

#include "platform/utf8.h"

namespace qv::test {

namespace {
// Converts the text to UTF-8 once, grows the output to its exact final length, then fills the new
// part in place through a raw pointer; EncodeBase64 is the same append onto an empty string.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void AppendBase64(std::u16string& out, std::u16string_view text) {
  std::string bytes = utf8::ToUtf8(text);
  size_t base = out.size();
  // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8. The writes
  // through w are not bounds checked, so loop and tail must produce exactly this many.
  out.resize(base + (bytes.size() + 2) / 3 * 4);
  char16_t* w = out.data() + base;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 6) & 63]);
    *w++ = static_cast<char16_t>(kAlphabet[v & 63]);
  }
  // A lone byte fills 8 of the 24 bits: "f" is 0x66, giving indexes 25 and 32, "Zg", then two
  // pads.
  if (n - i == 1) {
    unsigned v = p[i] << 16;
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    *w++ = u'=';
    *w++ = u'=';
  } else if (n - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    *w++ = static_cast<char16_t>(kAlphabet[(v >> 6) & 63]);
    *w++ = u'=';
  }
}

std::u16string EncodeBase64(std::u16string_view text) {
  std::u16string out;
  AppendBase64(out, text);
  return out;
}

}  // namespace qv::test
