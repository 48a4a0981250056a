// For a module that replaces the global operator new: the aligned blocks its aligned forms hand
// out and the twelve forms of operator delete that release every block. Plain blocks come from
// std::malloc; aligned ones from std::malloc too, the original pointer kept just below the block,
// so every form is released with std::free and none depends on a second heap. Include it in
// exactly one file of the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv::test {

inline void* AllocateAligned(std::size_t size, std::size_t align) {
  if (align < alignof(void*)) align = alignof(void*);
  void* raw = std::malloc(size + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  const uintptr_t aligned = (base + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
  std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof raw);
  return reinterpret_cast<void*>(aligned);
}

inline void FreeAligned(void* p) {
  if (p == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof raw);
  std::free(raw);
}

}  // namespace qv::test

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { qv::test::FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { qv::test::FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { qv::test::FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  qv::test::FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  qv::test::FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  qv::test::FreeAligned(p);
}
