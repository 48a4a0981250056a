// The replaced global operator new and delete that fail the k-th counted allocation.
#include "alloc_hook.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/platform.h"
#include "quenvar/quenvar.h"
#include "test_text.h"

#if defined(_WIN32)
// ---- Windows: the test variant's own operators, through its exports -----------------------------

namespace qv::stress {
namespace {

using FailAllocationsFn = void(QV_CALL*)(uint32_t, int32_t);
using CountedAllocationsFn = uint32_t(QV_CALL*)();
using AllocationFailedFn = int32_t(QV_CALL*)();

// These three stay null until a module offering all three exports is found. Until then arming and
// disarming do nothing, the count reads 0 and no failure is reported.
std::atomic<FailAllocationsFn> gFail{nullptr};
std::atomic<CountedAllocationsFn> gCountedFn{nullptr};
std::atomic<AllocationFailedFn> gFailedFn{nullptr};

template <typename Fn>
Fn Symbol(platform::ModuleHandle module, const char* name) {
  return reinterpret_cast<Fn>(platform::FindSymbol(module, name));
}

}  // namespace

bool CountOnlyModule(const std::u16string& path) {
  platform::ModuleHandle module = platform::LoadModule(path);  // already loaded: the same module
  if (module == nullptr) return false;
  auto fail = Symbol<FailAllocationsFn>(module, "QuenvarTest_FailAllocations");
  auto counted = Symbol<CountedAllocationsFn>(module, "QuenvarTest_CountedAllocations");
  auto failed = Symbol<AllocationFailedFn>(module, "QuenvarTest_AllocationFailed");
  // Nothing is stored unless all three were found, so a failed call leaves the earlier module
  // hooked.
  if (fail == nullptr || counted == nullptr || failed == nullptr) return false;
  // Disarms the module hooked before; once its pointer is replaced, nothing here could reach it to
  // stop its failures.
  if (FailAllocationsFn previous = gFail.load()) previous(0, 0);
  gFail.store(fail);
  gCountedFn.store(counted);
  gFailedFn.store(failed);
  return true;
}

void ArmAllocationFailure(uint64_t k, bool persistent) {
  // The export takes 32 bits, so k has to fit in them.
  if (FailAllocationsFn fail = gFail.load()) fail(static_cast<uint32_t>(k), persistent ? 1 : 0);
}

void DisarmAllocationFailure() {
  if (FailAllocationsFn fail = gFail.load()) fail(0, 0);
}

uint64_t CountedAllocations() {
  CountedAllocationsFn counted = gCountedFn.load();
  return counted != nullptr ? counted() : 0;
}

bool AllocationFailed() {
  AllocationFailedFn failed = gFailedFn.load();
  return failed != nullptr && failed() != 0;
}

}  // namespace qv::stress

#else
// ---- POSIX: this executable's operators, filtered by the caller's module ------------------------

#include "replaced_delete.h"

namespace qv::stress {
namespace {

// One mapping of the module, half open: lo belongs to it, hi does not.
struct Range {
  uintptr_t lo, hi;
};
constexpr int kMaxRanges = 32;
// A fixed array, because it is read inside operator new, where growing a container would call
// operator new again.
Range gRanges[kMaxRanges];
std::atomic<int> gRangeCount{0};

// The gate for the fields below: they are written while it is false and published by the release
// store that sets it.
std::atomic<bool> gArmed{false};
std::atomic<bool> gPersistent{false};
std::atomic<uint64_t> gTarget{0};
std::atomic<uint64_t> gCounted{0};
std::atomic<bool> gFailed{false};

// The acquire load pairs with the release store in CountOnlyModule, so the first n ranges are seen
// complete.
bool InModule(const void* caller) {
  const auto a = reinterpret_cast<uintptr_t>(caller);
  const int n = gRangeCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (a >= gRanges[i].lo && a < gRanges[i].hi) return true;
  return false;
}

// True when this allocation is the one to fail.
bool ShouldFail(const void* caller) {
  // Calls made while disarmed or from outside the module return here and are not counted.
  if (!gArmed.load(std::memory_order_acquire) || !InModule(caller)) return false;
  // fetch_add returns the old value, so adding 1 numbers the calls from 1, and concurrent callers
  // get distinct numbers. With a target of 3, calls 1 and 2 pass, 3 fails, and 4 passes unless the
  // failure is persistent.
  const uint64_t n = gCounted.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t target = gTarget.load(std::memory_order_relaxed);
  if (n != target && !(n > target && gPersistent.load(std::memory_order_relaxed))) return false;
  gFailed.store(true, std::memory_order_release);
  return true;
}

void* Allocate(std::size_t size, std::size_t align, const void* caller) {
  if (ShouldFail(caller)) return nullptr;
  // malloc(0) may return null, which OrThrow would take for a failed allocation.
  if (size == 0) size = 1;
  // The aligned forms' blocks, whatever their alignment, are what their operator delete frees.
  if (align == 0) return std::malloc(size);
  return test::AllocateAligned(size, align);
}

// Turns an injected failure and a real one alike into bad_alloc, without calling a new-handler.
// The nothrow forms skip this step and hand the null on.
void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Collects the address ranges that InModule tests. A library is usually mapped in several pieces,
// so each matching line adds one range, up to kMaxRanges. Call it while disarmed, since the ranges
// are overwritten in place.
bool CountOnlyModule(const std::u16string& widePath) {
  const std::string path = test::Utf8(widePath);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line) && n < kMaxRanges) {
    // "lo-hi perms offset dev inode   path"
    const size_t slash = line.find('/');
    // The rest of the line must equal the path exactly, so the caller has to give the absolute
    // path as the kernel lists it; a relative one matches nothing.
    if (slash == std::string::npos || line.compare(slash, std::string::npos, path) != 0) continue;
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &lo, &hi) != 2) continue;
    gRanges[n++] = Range{static_cast<uintptr_t>(lo), static_cast<uintptr_t>(hi)};
  }
  // Stored after the entries are filled in. With no match the count becomes 0, so no caller is in
  // the module and nothing is counted.
  gRangeCount.store(n, std::memory_order_release);
  return n > 0;
}

void ArmAllocationFailure(uint64_t k, bool persistent) {
  // Closes the gate first, so that allocations starting during the reset are not judged by a mix
  // of old and new settings.
  gArmed.store(false, std::memory_order_release);
  gCounted.store(0, std::memory_order_relaxed);
  gFailed.store(false, std::memory_order_relaxed);
  gTarget.store(k, std::memory_order_relaxed);
  gPersistent.store(persistent, std::memory_order_relaxed);
  // Has to come last: a thread that sees true through the acquire load in ShouldFail also sees the
  // new target and the zeroed count.
  gArmed.store(true, std::memory_order_release);
}

// Leaves the count and the failure flag alone, so both can still be read after an ArmedScope has
// ended.
void DisarmAllocationFailure() { gArmed.store(false, std::memory_order_release); }
uint64_t CountedAllocations() { return gCounted.load(std::memory_order_acquire); }
bool AllocationFailed() { return gFailed.load(std::memory_order_acquire); }

}  // namespace qv::stress

// ---- The replaced global forms (operator delete: replaced_delete.h) -----------------------------
// Each form reads its own caller, so the module filter sees the code that asked for memory.
#define QV_CALLER __builtin_return_address(0)
using qv::stress::Allocate;
using qv::stress::OrThrow;

// Alignment 0 selects the malloc path. The caller is read here, not in Allocate, where the return
// address would lie in this executable and never match the library.
void* operator new(std::size_t n) { return OrThrow(Allocate(n, 0, QV_CALLER)); }
void* operator new[](std::size_t n) { return OrThrow(Allocate(n, 0, QV_CALLER)); }
// Returns the null as it is; these forms are noexcept, so a throw would end the process.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0, QV_CALLER);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0, QV_CALLER);
}
// An alignment is never 0, so the aligned forms take the AllocateAligned path.
void* operator new(std::size_t n, std::align_val_t a) {
  return OrThrow(Allocate(n, static_cast<std::size_t>(a), QV_CALLER));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return OrThrow(Allocate(n, static_cast<std::size_t>(a), QV_CALLER));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), QV_CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), QV_CALLER);
}

#endif
