// A counting global operator new and delete for the peak-memory benchmark. Replacing them in the
// executable replaces them for the loaded library and the centers as well (the dynamic linker
// binds every module's operator new to this one). Each block carries its size in a 16-byte header
// so delete can count it; the count is taken only while switched on, so the other benchmarks pay
// one relaxed load per allocation.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "bench_common.h"

namespace {

constexpr size_t kHeader = 16;  // keeps the alignment malloc gives
static_assert(kHeader >= sizeof(size_t) && kHeader % alignof(std::max_align_t) == 0);

std::atomic<bool> gCounting{false};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void* Allocate(size_t size) noexcept {
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<size_t*>(raw) = size;
  if (gCounting.load(std::memory_order_relaxed)) {
    const int64_t live = gLive.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                         static_cast<int64_t>(size);
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return static_cast<char*>(raw) + kHeader;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  if (gCounting.load(std::memory_order_relaxed)) {
    gLive.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(raw)), std::memory_order_relaxed);
  }
  std::free(raw);
}

void* AllocateOrThrow(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace qvbench {

void HeapCountStart() {
  gLive.store(0);
  gPeak.store(0);
  gCounting.store(true);
}

void HeapCountStop() { gCounting.store(false); }

int64_t HeapLiveBytes() { return gLive.load(); }
int64_t HeapPeakBytes() { return gPeak.load(); }

}  // namespace qvbench
