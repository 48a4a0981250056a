#include "core/frame.h"

#include <cstring>

namespace qv {

KeyLookup FindKey(std::u16string_view params, std::u16string_view key) {
  KeyLookup result;
  if (key.empty()) return result;
  size_t at = params.find(key);
  if (at == std::u16string_view::npos) return result;
  result.found = true;
  size_t start = at + key.size() + 1;  // the character after the key is skipped unexamined
  if (start > params.size()) return result;
  size_t end = params.find(u';', start);
  if (end == std::u16string_view::npos) return result;
  result.value = params.substr(start, end - start);
  return result;
}

std::u16string GetParamValue(const std::u16string& params, const char16_t* key) {
  if (key == nullptr) return std::u16string();
  return std::u16string(FindKey(params, key).value);
}

int32_t ParseLeadingInt(std::u16string_view text) {
  size_t i = 0;
  auto isSpace = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
  };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > 2147483648LL) value = 2147483648LL;  // saturated: further digits change nothing
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool HasKey(std::u16string_view params, std::u16string_view key) {
  return FindKey(params, key).found;
}

bool HasNonEmpty(std::u16string_view params, std::u16string_view key) {
  KeyLookup k = FindKey(params, key);
  return k.found && !k.value.empty();
}

bool HasNumber(std::u16string_view params, std::u16string_view key, int32_t* number) {
  KeyLookup k = FindKey(params, key);
  if (!k.found) return false;
  int32_t n = ParseLeadingInt(k.value);
  if (n < 1) return false;
  if (number != nullptr) *number = n;
  return true;
}

int32_t CopyResult(std::u16string_view text, char* buffer, size_t capacity) {
  size_t needed = platform::NarrowSize(text);
  if (needed + 1 > capacity) return 1;
  size_t n = platform::WideToNarrowInto(text, buffer, capacity - 1);
  buffer[n] = '\0';
  return 0;
}

std::u16string MaskTokens(std::u16string_view params) {
  static constexpr std::u16string_view kToken = u"token";
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
  auto findToken = [&](std::u16string_view s) -> size_t {
    for (size_t i = 0; i + kToken.size() <= s.size(); ++i) {
      size_t k = 0;
      while (k < kToken.size() && lower(s[i + k]) == kToken[k]) ++k;
      if (k == kToken.size()) return i;
    }
    return std::u16string_view::npos;
  };
  std::u16string out;
  out.reserve(params.size() + 16);
  bool maskWhole = false;  // "token;" skips the ';', so its value is the next pair
  while (true) {
    size_t semi = params.find(u';');
    std::u16string_view segment = params.substr(0, semi);
    size_t at = maskWhole ? 0 : findToken(segment);
    if (maskWhole) {
      if (!segment.empty()) out.append(kTokenMask);
    } else if (at == std::u16string_view::npos) {
      out.append(segment);
    } else {
      // Everything the key rule could read as the value of this key, up to the pair's end.
      size_t keep = at + kToken.size();
      if (keep < segment.size() && segment[keep] == u'=') ++keep;
      out.append(segment.substr(0, keep));
      if (keep < segment.size()) out.append(kTokenMask);
    }
    // A pair that ends in "token" (any case, even after an earlier one) gives the next pair.
    maskWhole = segment.size() >= kToken.size() &&
                findToken(segment.substr(segment.size() - kToken.size())) == 0;
    if (semi == std::u16string_view::npos) break;
    out.push_back(u';');
    params.remove_prefix(semi + 1);
  }
  return out;
}

int32_t CodeOfCurrentException() noexcept {
  try {
    throw;
  } catch (const Error& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kInvalidArg;
  } catch (...) {
    return kStringFailure;
  }
}

}  // namespace qv
