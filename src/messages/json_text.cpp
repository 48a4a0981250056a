// The text writers of every JSON document: the escaping rule once, clean ASCII sixteen units at a
// time, and per target only the form of a unit above ASCII.
#include "messages/json_text.h"

#include <cstring>

#include "platform/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool NeedsEscape(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }

// \uXXXX of any unit.
template <typename Ch>
inline Ch* PutUnitEscape(Ch* w, char16_t c) {
  const char esc[6] = {'\\',         'u', kHex[c >> 12], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF],
                       kHex[c & 0xF]};
  for (char e : esc) *w++ = static_cast<Ch>(e);
  return w;
}

// The escape of an ASCII unit that JSON does not take as it is.
template <typename Ch>
inline Ch* PutEscape(Ch* w, char16_t c) {
  char second = 0;
  switch (c) {
    case u'"':
      second = '"';
      break;
    case u'\\':
      second = '\\';
      break;
    case u'\b':
      second = 'b';
      break;
    case u'\f':
      second = 'f';
      break;
    case u'\n':
      second = 'n';
      break;
    case u'\r':
      second = 'r';
      break;
    case u'\t':
      second = 't';
      break;
    default:
      return PutUnitEscape(w, c);
  }
  *w++ = static_cast<Ch>('\\');
  *w++ = static_cast<Ch>(second);
  return w;
}

// The forms of a unit above ASCII; `p` is past that unit and may step over its low surrogate.
// An unpaired surrogate, which no code page holds, is written as the escape of U+FFFD.
inline char* PutAbove(char* w, char16_t c, const char16_t*& p, const char16_t* end, ToUtf8) {
  if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (IsHigh(c) && p < end && IsLow(*p)) {
    const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (*p++ - 0xDC00u);
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (IsHigh(c) || IsLow(c)) {
    w = PutUnitEscape(w, u'\uFFFD');
  } else {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

// A table code page holds no supplementary character: a pair is escaped as a pair.
inline char* PutAbove(char* w, char16_t c, const char16_t*& p, const char16_t* end, ToTable to) {
  if (IsHigh(c) || IsLow(c)) {
    if (IsHigh(c) && p < end && IsLow(*p)) {
      w = PutUnitEscape(w, c);
      return PutUnitEscape(w, *p++);
    }
    return PutUnitEscape(w, u'\uFFFD');
  }
  const uint16_t form = to.table[c];
  if (form == 0) return PutUnitEscape(w, c);
  if (form < 0x100) {
    *w++ = static_cast<char>(form);
  } else {
    *w++ = static_cast<char>(form >> 8);
    *w++ = static_cast<char>(form & 0xFF);
  }
  return w;
}

template <typename To>
char* PutNarrowText(char* w, const char16_t* p, const char16_t* end, To to) {
  for (;;) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      // Saturating: a unit of 0x80 and above becomes a byte that is negative or zero as a signed
      // byte, so "above 0x1F" holds exactly for the units 0x20..0x7F.
      const __m128i bytes = _mm_packus_epi16(a, b);
      const __m128i special =
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
      const __m128i clean = _mm_andnot_si128(special, _mm_cmpgt_epi8(bytes, low));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(clean));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
      if (mask == 0xFFFF) {
        w += 16;
        p += 16;
        continue;
      }
      const unsigned run = static_cast<unsigned>(__builtin_ctz(~mask));
      w += run;
      p += run;
      break;
    }
#endif
    // One unit that is not clean ASCII, then every further one that is not ASCII at all, and the
    // last units that make no block.
    bool first = true;
    while (p < end && (first || *p >= 0x80 || end - p < 16)) {
      first = false;
      const char16_t c = *p++;
      if (c < 0x80) {
        if (c == 0) return w;
        if (NeedsEscape(c)) {
          w = PutEscape(w, c);
        } else {
          *w++ = static_cast<char>(c);
        }
      } else {
        w = PutAbove(w, c, p, end, to);
      }
    }
    if (p >= end) return w;
  }
}

}  // namespace

char* PutText(char* w, const char16_t* p, const char16_t* end, ToUtf8 to) {
  return PutNarrowText(w, p, end, to);
}

char* PutText(char* w, const char16_t* p, const char16_t* end, ToTable to) {
  return PutNarrowText(w, p, end, to);
}

// UTF-16: only the escapes change anything; the conversion to the code page comes later.
char16_t* PutText(char16_t* w, const char16_t* p, const char16_t* end, ToWide) {
  for (;;) {
#if defined(__SSE2__)
    const __m128i control = _mm_set1_epi16(0x1F);
    const __m128i zero = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    while (end - p >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Units up to 0x1F (zero included) saturate to 0.
      const __m128i special =
          _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, control), zero),
                       _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      if (mask == 0) {
        w += 8;
        p += 8;
        continue;
      }
      const unsigned run = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
      w += run;
      p += run;
      break;
    }
#endif
    if (p >= end) return w;
    const char16_t c = *p++;
    if (c == 0) return w;
    if (NeedsEscape(c)) {
      w = PutEscape(w, c);
    } else {
      *w++ = c;
    }
  }
}

// The bytes pass through a small block, three at a time, without a temporary string.
template <typename Ch>
Ch* PutBase64(Ch* w, std::u16string_view text) {
  std::u16string_view rest = UpToZero(text);
  unsigned char bytes[3 * 256 + 4];
  size_t held = 0;
  auto encode = [&](size_t n) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      *w++ = static_cast<Ch>(kBase64[(v >> 18) & 63]);
      *w++ = static_cast<Ch>(kBase64[(v >> 12) & 63]);
      *w++ = static_cast<Ch>(kBase64[(v >> 6) & 63]);
      *w++ = static_cast<Ch>(kBase64[v & 63]);
    }
    return i;
  };
  while (!rest.empty()) {
    // At most 256 units (768 bytes) a round, never splitting a surrogate pair.
    size_t take = rest.size() < 256 ? rest.size() : 256;
    if (take < rest.size() && IsHigh(rest[take - 1])) --take;
    held += utf8::WriteUtf8(rest.substr(0, take), reinterpret_cast<char*>(bytes) + held);
    rest.remove_prefix(take);
    const size_t done = encode(held);
    std::memmove(bytes, bytes + done, held - done);
    held -= done;
  }
  if (held == 1) {
    const unsigned v = bytes[0] << 16;
    *w++ = static_cast<Ch>(kBase64[(v >> 18) & 63]);
    *w++ = static_cast<Ch>(kBase64[(v >> 12) & 63]);
    *w++ = static_cast<Ch>('=');
    *w++ = static_cast<Ch>('=');
  } else if (held == 2) {
    const unsigned v = (bytes[0] << 16) | (bytes[1] << 8);
    *w++ = static_cast<Ch>(kBase64[(v >> 18) & 63]);
    *w++ = static_cast<Ch>(kBase64[(v >> 12) & 63]);
    *w++ = static_cast<Ch>(kBase64[(v >> 6) & 63]);
    *w++ = static_cast<Ch>('=');
  }
  return w;
}

template char* PutBase64(char*, std::u16string_view);
template char16_t* PutBase64(char16_t*, std::u16string_view);

bool IsJsonNumber(std::u16string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= u'0' && s[k] <= u'9'; };
  if (i < s.size() && s[i] == u'-') ++i;
  if (!digit(i)) return false;
  if (s[i] == u'0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == u'.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

}  // namespace qv::json
