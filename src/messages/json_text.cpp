// The text writers of every JSON document, on the escaping rule and the block writers of
// json_blocks.h: UTF-8 eight units a step (SSSE3's shuffles where the processor has them), a table
// code page sixteen ASCII units a step and a lookup above ASCII, UTF-16 eight units a step.
#include "messages/json_text.h"

#include "messages/json_blocks.h"

namespace qv::json {

namespace {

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

// A table code page: passing ASCII sixteen units a step, every other unit on its own.
char* PutTableText(char* w, const char16_t* p, const char16_t* end, ToTable to) {
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i bytes =
          _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(PlainAsciiBytes(bytes)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
      if (mask == 0xFFFF) {
        w += 16;
        p += 16;
        continue;
      }
      const auto run = static_cast<unsigned>(__builtin_ctz(~mask));
      w += run;
      p += run;
      break;
    }
#endif
    // One unit that is not passing ASCII, then every further one that is not ASCII at all, and
    // the last units that make no block.
    bool first = true;
    while (p < end && (first || *p >= 0x80 || end - p < 16)) {
      first = false;
      const char16_t c = *p++;
      if (c < 0x80) {
        if (c == 0) return w;
        if (IsEscaped(c)) {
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

Isa BestIsa() {
#if defined(__SSE2__) && (defined(__i386__) || defined(__x86_64__))
  static const Isa best = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? Isa::kSsse3 : Isa::kSse2;
  }();
  return best;
#else
  return Isa::kSse2;
#endif
}

char* PutText(char* w, const char16_t* p, const char16_t* end, ToUtf8 to) {
  if (to.isa == Isa::kSsse3) return ssse3::PutUtf8Text(w, p, end);
  return PutUtf8Run<true>(w, p, end).w;
}

char* PutText(char* w, const char16_t* p, const char16_t* end, ToTable to) {
  return PutTableText(w, p, end, to);
}

// UTF-16: only the escapes change anything; the conversion to the code page comes later.
char16_t* PutText(char16_t* w, const char16_t* p, const char16_t* end, ToWide) {
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(EscapedLanes(v)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      if (mask == 0) {
        w += 8;
        p += 8;
        continue;
      }
      const auto run = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
      w += run;
      p += run;
      break;
    }
#endif
    if (p >= end) return w;
    const char16_t c = *p++;
    if (c == 0) return w;
    if (IsEscaped(c)) {
      w = PutEscape(w, c);
    } else {
      *w++ = c;
    }
  }
}

char* PutBase64(char* w, std::u16string_view text, ToUtf8 to) {
  const char16_t* p = text.data();
  if (to.isa == Isa::kSsse3) return ssse3::PutBase64(w, p, p + text.size());
  return PutBase64Text(w, p, p + text.size());
}

char* PutBase64(char* w, std::u16string_view text, ToTable to) {
  return PutBase64(w, text, ToUtf8{to.isa});
}

char16_t* PutBase64(char16_t* w, std::u16string_view text, ToWide) {
  return PutBase64Text(w, text.data(), text.data() + text.size());
}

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
