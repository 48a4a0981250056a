// Test-only allocation failure of the library under test. Once armed with k, the k-th counted
// allocation throws std::bad_alloc (the nothrow forms answer null); every later one succeeds, or
// with `persistent` fails too. Only allocations of the library module set by CountOnlyModule() are
// counted, so the scripted center and the test's own code keep working while the library starves.
//
// Natively this executable replaces every form of the global operator new and delete; the loaded
// library binds to them, and the hook counts the calls whose caller lies in the library's mappings
// (/proc/self/maps). The DLL links its C++ runtime statically, so there the test variant of the
// library carries the failing operators itself and the hook drives them through its exports.
#pragma once

#include <cstdint>
#include <string>

namespace qv::stress {

// Counts (and fails) only allocations of the library module loaded from `path`. False when that
// module is not loaded (or, on Windows, is not the test variant).
bool CountOnlyModule(const std::u16string& path);

void ArmAllocationFailure(uint64_t k, bool persistent = false);  // k >= 1
void DisarmAllocationFailure();
// Counted allocations since the last ArmAllocationFailure.
uint64_t CountedAllocations();
// Whether an armed allocation has failed since the last ArmAllocationFailure.
bool AllocationFailed();

// Arms for the lifetime of the scope.
class ArmedScope {
 public:
  explicit ArmedScope(uint64_t k, bool persistent = false) { ArmAllocationFailure(k, persistent); }
  ~ArmedScope() { DisarmAllocationFailure(); }
  ArmedScope(const ArmedScope&) = delete;
  ArmedScope& operator=(const ArmedScope&) = delete;
};

}  // namespace qv::stress
