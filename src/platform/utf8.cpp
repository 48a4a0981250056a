// UTF-8 <-> UTF-16 by our own routines (utf8.h), with a fast path for ASCII runs.
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv::utf8 {

namespace {

// Converts both ways in one pass: each loop takes the longest ASCII run in bulk, then decodes or
// encodes one character by hand and looks for the next run. Malformed input is replaced and never
// stops a conversion. Utf8Size and WriteUtf8 walk the text through the same branches, and ToUtf8
// relies on their counts agreeing, so a change to one must be made in the other.
constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length of the ASCII run at the start of [p, end), eight bytes at a time.
size_t AsciiRun(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // The mask holds the top bit of each byte, which ASCII never sets. On a hit the byte loop
    // below finds where in these eight the run ends.
    if (word & 0x8080808080808080ull) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<size_t>(p - start);
}

// Length of the run of units below 0x80 at the start of [p, end), four units at a time.
size_t AsciiUnits(const char16_t* p, const char16_t* end) {
  const char16_t* start = p;
  while (end - p >= 4) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // Each 16-bit lane of the mask is zero only for a unit below 0x80, and all lanes are alike, so
    // byte order does not matter.
    if (word & 0xFF80FF80FF80FF80ull) break;
    p += 4;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<size_t>(p - start);
}

}  // namespace

void AppendUtf16(std::string_view in, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  size_t base = out.size();
  out.resize(base + in.size());  // never more units than bytes
  char16_t* w = out.data() + base;
  while (p < end) {
    size_t run = AsciiRun(p, end);
    for (size_t i = 0; i < run; ++i) w[i] = p[i];
    w += run;
    p += run;
    if (p >= end) break;
    unsigned char b = *p;
    uint32_t cp = 0;
    int extra = 0;
    // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could only start overlong forms, so
    // none of them may lead.
    if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1Fu;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0Fu;
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07u;
      extra = 3;
    } else {
      *w++ = kReplacement;
      ++p;
      continue;
    }
    // A sequence cut off by the end of the input: for E2 82, two bytes remain and extra is 2, so
    // E2 is replaced here and 82 on the next round.
    if (end - p <= extra) {
      *w++ = kReplacement;
      ++p;
      continue;
    }
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      unsigned char c = p[i];
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Reject overlong forms, surrogates and values beyond U+10FFFF.
    if (ok && ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      *w++ = kReplacement;
      // Only the lead byte is skipped, so valid text after it survives: E2 28 A1 gives U+FFFD, "("
      // and U+FFFD.
      ++p;
      continue;
    }
    p += extra + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten 0x200 give
      // 0xDE00.
      cp -= 0x10000;
      *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *w++ = static_cast<char16_t>(cp);
    }
  }
  // Multi-byte sequences took fewer units than the bytes reserved for them, so the unused tail is
  // cut off.
  out.resize(static_cast<size_t>(w - out.data()));
}

size_t Utf8Size(std::u16string_view in, bool* replaced) {
  size_t n = 0;
  const char16_t* p = in.data();
  const char16_t* end = p + in.size();
  while (p < end) {
    size_t run = AsciiUnits(p, end);
    n += run;
    p += run;
    if (p >= end) break;
    char16_t c = *p++;
    if (c < 0x800) {
      n += 2;
    } else if (IsHighSurrogate(c) && p < end && IsLowSurrogate(*p)) {
      // The low half belongs to this pair; left in place it would be counted again as unpaired.
      ++p;
      n += 4;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      n += 1;
      if (replaced != nullptr) *replaced = true;
    } else {
      n += 3;
    }
  }
  return n;
}

size_t WriteUtf8(std::u16string_view in, char* out, char replacement, bool* replaced) {
  char* w = out;
  const char16_t* p = in.data();
  const char16_t* end = p + in.size();
  while (p < end) {
    size_t run = AsciiUnits(p, end);
    for (size_t i = 0; i < run; ++i) w[i] = static_cast<char>(p[i]);
    w += run;
    p += run;
    if (p >= end) break;
    char16_t c = *p++;
    if (c < 0x800) {
      *w++ = static_cast<char>(0xC0 | (c >> 6));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (IsHighSurrogate(c) && p < end && IsLowSurrogate(*p)) {
      // The reverse of the split in AppendUtf16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The low unit is consumed here too.
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (*p++ - 0xDC00u);
      *w++ = static_cast<char>(0xF0 | (cp >> 18));
      *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      *w++ = replacement;
      if (replaced != nullptr) *replaced = true;
    } else {
      *w++ = static_cast<char>(0xE0 | (c >> 12));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(w - out);
}

std::string ToUtf8(std::u16string_view in) {
  // Measured first, so the string is allocated once at its exact size and needs no trimming after
  // the write.
  std::string out(Utf8Size(in), '\0');
  WriteUtf8(in, out.data());
  return out;
}

}  // namespace qv::utf8
