// The names of a copy's temporary files, which both backends create and clean up.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::platform::copy_names {

// ".qvcopy-" and six letters or digits (what mkostemp puts in place of its "XXXXXX").
inline constexpr std::string_view kPrefix = ".qvcopy-";
inline constexpr size_t kSuffixSize = 6;
inline constexpr std::string_view kSuffixUnits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

template <typename Char>
bool IsTemporaryName(std::basic_string_view<Char> name) {
  if (name.size() != kPrefix.size() + kSuffixSize) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (name[i] != static_cast<Char>(kPrefix[i])) return false;
  }
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    const Char c = name[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace qv::platform::copy_names
