// UTF-16 text read four units at a time (one 64-bit word), for the scans that run over every
// parameter text: the key search and the log's masking and conversion.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv::units {

static_assert(std::endian::native == std::endian::little, "unit k of a word at bits 16k");

inline constexpr uint64_t kOnes = 0x0001000100010001u;

// The four units at p.
inline uint64_t Load(const char16_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each unit is set where that unit of `word` is zero, and possibly where a unit
// just above a zero unit is 1 (the borrow runs only upwards): never without some zero unit.
inline uint64_t ZeroUnits(uint64_t word) { return (word - kOnes) & ~word & (kOnes << 15); }
// The same for units equal to `c`.
inline uint64_t UnitsEqual(uint64_t word, char16_t c) { return ZeroUnits(word ^ (kOnes * c)); }
// The index (0 to 3) of the lowest unit flagged in `bits`.
inline size_t LowestUnit(uint64_t bits) { return static_cast<size_t>(std::countr_zero(bits)) / 16; }

}  // namespace qv::units
