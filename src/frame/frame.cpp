// The key rule, the value checks, the result copy and the exception-to-code mapping.
#include "frame/frame.h"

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
  if (needed + 1 > capacity) return QV_REJECTED;
  size_t n = platform::WideToNarrowInto(text, buffer, capacity - 1);
  buffer[n] = '\0';
  return QV_OK;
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
