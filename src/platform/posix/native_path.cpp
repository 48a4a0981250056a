// File names on POSIX: bytes, turned into UTF-16 and back without loss (see "Paths" in
// platform.h).
#include "platform/posix/native_path.h"

#include "platform/platform.h"
#include "platform/utf8.h"

namespace qv::platform {

const char16_t kPathSeparator = u'/';

bool IsAbsolutePath(std::u16string_view path) { return !path.empty() && path.front() == u'/'; }

std::u16string NativeSeparators(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  return path;
}

namespace posix {

namespace {

constexpr char16_t kEscapedByte = 0xDC00;  // U+DC80..U+DCFF: one byte that is not valid UTF-8

// Length of the valid UTF-8 sequence at the start of `in` (0 when the first byte starts none).
size_t ValidSequence(std::string_view in, char32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned char lead = b(0);
  size_t n;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (in.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::u16string PathFromNative(std::string_view path) {
  std::u16string out;
  out.reserve(path.size());
  while (!path.empty()) {
    char32_t cp = 0;
    size_t n = ValidSequence(path, cp);
    if (n == 0) {
      out.push_back(static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(path[0])));
      n = 1;
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    path.remove_prefix(n);
  }
  return out;
}

std::string PathToNative(const std::u16string& path) {
  std::string out;
  out.reserve(path.size());
  // Runs of ordinary text (surrogate pairs included) go through the UTF-8 writer whole; an escaped
  // byte ends a run and is written as itself.
  const std::u16string_view text = path;
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) return std::string();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF) {
      out += utf8::ToUtf8(text.substr(runStart, i - runStart));
      out.push_back(static_cast<char>(c - kEscapedByte));
      runStart = i + 1;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::string();
    }
  }
  out += utf8::ToUtf8(text.substr(runStart));
  return out;
}

}  // namespace posix

}  // namespace qv::platform
