// The test variant DLL's own operator new and delete, which fail on request.
#include "alloc_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "replaced_delete.h"

namespace qv::testlib {
namespace {

// The number of the allocation that is to fail, counted from 1; 0 means disarmed.
std::atomic<uint32_t> gFrom{0};
std::atomic<bool> gPersistent{false};
std::atomic<uint32_t> gCounted{0};
std::atomic<bool> gFailed{false};

// Counts an allocation and decides its fate, but only while armed. With from = 3 the first two
// succeed and the third fails; the fourth succeeds again unless gPersistent is set. fetch_add
// hands each thread its own number, so two threads cannot both be the third.
bool ShouldFail() {
  const uint32_t from = gFrom.load(std::memory_order_acquire);
  if (from == 0) return false;
  const uint32_t n = gCounted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != from && !(n > from && gPersistent.load(std::memory_order_relaxed))) return false;
  gFailed.store(true, std::memory_order_release);
  return true;
}

void* Allocate(std::size_t size) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which OrThrow would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* Allocate(std::size_t size, std::align_val_t align) {
  if (ShouldFail()) return nullptr;
  return test::AllocateAligned(size == 0 ? 1 : size, static_cast<std::size_t>(align));
}

void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void FailAllocations(uint32_t from, bool persistent) {
  // Disarming first keeps allocations that start meanwhile from being counted against half-reset
  // state. The release store at the end publishes the new settings to a thread whose acquire load
  // in ShouldFail sees the new number.
  gFrom.store(0, std::memory_order_release);
  if (from == 0) return;  // disarmed: the counts stay readable
  gCounted.store(0, std::memory_order_relaxed);
  gFailed.store(false, std::memory_order_relaxed);
  gPersistent.store(persistent, std::memory_order_relaxed);
  gFrom.store(from, std::memory_order_release);
}

uint32_t CountedAllocations() { return gCounted.load(std::memory_order_acquire); }
bool AllocationFailed() { return gFailed.load(std::memory_order_acquire); }

}  // namespace qv::testlib

// ---- The replaced global forms of this module (operator delete: replaced_delete.h) ----------
using qv::testlib::Allocate;
using qv::testlib::OrThrow;

void* operator new(std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new[](std::size_t n) { return OrThrow(Allocate(n)); }
// The nothrow forms skip OrThrow and hand the null to the caller.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow(Allocate(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow(Allocate(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, a);
}
