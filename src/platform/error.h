// The library's internal failure: one 32-bit result code, turned into the export's result at the
// export boundary (core/boundary.h).
#pragma once

#include <cstdint>
#include <exception>

namespace qv {

inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kStringFailure = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kWin32ErrorBase = static_cast<int32_t>(0x80070000u);

// 0x80070000 + the system's error number of a failed code-page conversion.
constexpr int32_t ConversionFailure(uint32_t error) {
  return static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
}

class Error : public std::exception {
 public:
  explicit Error(int32_t code) noexcept : code_(code) {}
  int32_t code() const noexcept { return code_; }
  const char* what() const noexcept override { return "quenvar error"; }

 private:
  int32_t code_;
};

}  // namespace qv
