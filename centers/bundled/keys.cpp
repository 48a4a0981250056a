// The key rule of the parameter texts, as the library reads them.
#include "keys.h"

#include <algorithm>
#include <limits>

namespace halvorne {

// For "msgID=7;" and key "msgID" the value starts at 0 + 5 + 1 = 6 and ends at the ';' at 7,
// giving "7"; without that ';' the value is empty. The result points into `text`, which must
// outlive it.
std::optional<std::u16string_view> FindKey(std::u16string_view text, std::u16string_view key) {
  if (key.empty()) return std::nullopt;
  const size_t at = text.find(key);
  if (at == std::u16string_view::npos) return std::nullopt;
  const size_t start = at + key.size() + 1;
  // The key ends the text, so there is no character to skip: it was found, but with an empty
  // value.
  if (start > text.size()) return std::u16string_view();
  const size_t end = text.find(u';', start);
  if (end == std::u16string_view::npos) return std::u16string_view();
  return text.substr(start, end - start);
}

std::u16string_view KeyValue(std::u16string_view text, std::u16string_view key) {
  return FindKey(text, key).value_or(std::u16string_view());
}

// "token=abc;b=2;" becomes "token=***;b=2;", and "token;x=1;" becomes "token;***;", because a
// lookup of "token" there skips the ';' and reads "x=1".
std::u16string MaskForLog(std::u16string_view text) {
  auto tokenAt = [&](size_t i) {
    static constexpr std::u16string_view kToken = u"token";
    for (size_t k = 0; k < kToken.size(); ++k) {
      char16_t c = text[i + k];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      if (c != kToken[k]) return false;
    }
    return true;
  };
  std::u16string out;
  bool maskNext = false;
  for (size_t begin = 0;;) {
    const size_t semi = text.find(u';', begin);
    const size_t end = semi == std::u16string_view::npos ? text.size() : semi;
    size_t cut = end;
    bool open = false;  // a "token" with no '=' after it in this pair
    for (size_t i = begin; i + 5 <= end; ++i) {
      if (!tokenAt(i)) continue;
      // The smallest cut wins, so masking starts behind the first "token" of the pair: five
      // letters and the one character a lookup skips.
      cut = std::min(cut, std::min(end, i + 6));
      open = true;
    }
    if (open) {
      // Searching backwards needs no lower bound, since the loop above found at least one "token"
      // in this pair.
      size_t last = end - 5;
      while (!tokenAt(last)) --last;
      open = text.substr(last, end - last).find(u'=') == std::u16string_view::npos;
    }
    if (maskNext) cut = begin;
    out.append(text.substr(begin, cut - begin));
    if (cut < end) out.append(u"***");
    maskNext = open;
    if (semi == std::u16string_view::npos) break;
    out.push_back(u';');
    begin = semi + 1;
  }
  return out;
}

int32_t ToNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Testing after each digit keeps the 64-bit value from overflowing on long input.
    // "-2147483648" also leaves here, with the right result.
    if (value > std::numeric_limits<int32_t>::max()) {
      return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Stricter than ToNumber: "007" gives 7, but " 7", "+7", "0" and "2147483648" give nullopt.
std::optional<int32_t> ToPositiveId(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace halvorne
