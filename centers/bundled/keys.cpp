#include "keys.h"

#include <limits>

namespace halvorne {

std::optional<std::u16string_view> FindKey(std::u16string_view text, std::u16string_view key) {
  if (key.empty()) return std::nullopt;
  const size_t at = text.find(key);
  if (at == std::u16string_view::npos) return std::nullopt;
  const size_t start = at + key.size() + 1;
  if (start > text.size()) return std::u16string_view();
  const size_t end = text.find(u';', start);
  if (end == std::u16string_view::npos) return std::u16string_view();
  return text.substr(start, end - start);
}

std::u16string_view KeyValue(std::u16string_view text, std::u16string_view key) {
  return FindKey(text, key).value_or(std::u16string_view());
}

int32_t ToNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > std::numeric_limits<int32_t>::max()) {
      return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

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
