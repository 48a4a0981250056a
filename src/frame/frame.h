// The calling frame every export shares: parameter text in and out of UTF-16, the key rule, the
// value checks, the copy of result text into the host's buffer, and the boundary that keeps every
// exception inside the library. Token masking (utility/mask.h) is done by the log itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/platform.h"
#include "quenvar/quenvar.h"
#include "utility/mask.h"

namespace qv {

inline constexpr size_t kResultBufferSize = QV_RESULT_BUFFER_SIZE;
inline constexpr size_t kAddLocalBufferSize = QV_ADDLOCAL_BUFFER_SIZE;

// The answer of an export whose center call decides it.
inline int32_t CenterAnswer(bool answered) { return answered ? QV_OK : QV_CENTER_FAILED; }

// ---- Key rule --------------------------------------------------------------------------------
// The first occurrence of `key` anywhere in `params` (case-sensitive substring search); the value
// starts one unexamined character after the key and ends before the next ';'. No ';' after the
// start, or a start past the end, gives an empty value.
struct KeyLookup {
  bool found = false;
  std::u16string_view value;
};
KeyLookup FindKey(std::u16string_view params, std::u16string_view key);

// The key rule outside the exports: empty when the key is absent or not given.
std::u16string GetParamValue(const std::u16string& params, const char16_t* key);

// Reads a decimal integer the way strtol does (leading white space and a sign accepted, stops at
// the first non-digit, no digits gives 0), saturating at the 32-bit range as a 32-bit long does.
int32_t ParseLeadingInt(std::u16string_view text);

// The three checks. Each is false when the key is absent.
bool HasKey(std::u16string_view params, std::u16string_view key);
bool HasNonEmpty(std::u16string_view params, std::u16string_view key);
bool HasNumber(std::u16string_view params, std::u16string_view key, int32_t* number = nullptr);

// ---- Answers ---------------------------------------------------------------------------------
// Converts `text` to the thread's code page straight into `buffer` when it fits with its zero in
// `capacity` bytes (QV_OK); otherwise QV_REJECTED, and the buffer untouched.
int32_t CopyResult(std::u16string_view text, char* buffer, size_t capacity);

// ---- Export boundary -------------------------------------------------------------------------
int32_t CodeOfCurrentException() noexcept;

template <typename F>
int32_t Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return CodeOfCurrentException();
  }
}

template <typename F>
void GuardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace qv
