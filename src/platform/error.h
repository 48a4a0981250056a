// The library's internal failure: one 32-bit result code, thrown by the platform and the layers
// above it and turned into the export's result where the export answers. The codes are the public
// ones of quenvar.h.
#pragma once

#include <cstdint>
#include <exception>

#include "quenvar/quenvar.h"

namespace qv {

inline constexpr int32_t kOutOfMemory = QV_E_OUTOFMEMORY;
inline constexpr int32_t kInvalidArg = QV_E_INVALIDARG;
inline constexpr int32_t kStringFailure = QV_E_FAIL;

// QV_E_WIN32_BASE + the system's error number of a failed code-page conversion.
constexpr int32_t ConversionFailure(uint32_t error) {
  return static_cast<int32_t>(static_cast<uint32_t>(QV_E_WIN32_BASE) | (error & 0xFFFFu));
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
