// Reading parameter texts the way the library does: the first occurrence of the key anywhere in
// the text, one character skipped, the value up to the next ';' (none: empty value).
#ifndef HALVORNE_KEYS_H
#define HALVORNE_KEYS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorne {

// The value of `key`, or nullopt when the key does not occur.
std::optional<std::u16string_view> FindKey(std::u16string_view text, std::u16string_view key);
// Empty when the key does not occur.
std::u16string_view KeyValue(std::u16string_view text, std::u16string_view key);
// The text as this center logs it: from one character after every "token" (any case) to the end
// of its pair masked as "***", and the next pair as well when no '=' follows the pair's last
// "token". Whatever key holding "token" is looked up, what it reads is covered. Values that go into
// the log are read from this text, never from the real one.
std::u16string MaskForLog(std::u16string_view text);
// Decimal as the library reads numbers: leading blanks and a sign, digits up to the first other
// character, no digits gives 0; clamped to the 32-bit range.
int32_t ToNumber(std::u16string_view text);
// Only digits, at least one, within 1..INT32_MAX.
std::optional<int32_t> ToPositiveId(std::u16string_view text);

}  // namespace halvorne

#endif  // HALVORNE_KEYS_H
