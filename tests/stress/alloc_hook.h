// Test-only allocation failure: this executable replaces every form of the global operator new and
// delete. Once armed with k, the k-th counted allocation throws std::bad_alloc (the nothrow forms
// answer null) and every later one succeeds. Only allocations whose caller lies inside the module
// set by CountOnlyModule() are counted, so the scripted center and the test's own code keep
// working while the library is starved. Linux only: the module's mappings come from
// /proc/self/maps.
#pragma once

#include <cstdint>
#include <string>

namespace qv::stress {

// Counts (and fails) only allocations made from code of the module loaded from `path` (UTF-8).
// False when no mapping of that file is found.
bool CountOnlyModule(const std::string& path);

void ArmAllocationFailure(uint64_t k);  // k >= 1
void DisarmAllocationFailure();
// Counted allocations since the last ArmAllocationFailure.
uint64_t CountedAllocations();
// Whether the armed allocation has failed since the last ArmAllocationFailure.
bool AllocationFailed();

// Arms for the lifetime of the scope.
class ArmedScope {
 public:
  explicit ArmedScope(uint64_t k) { ArmAllocationFailure(k); }
  ~ArmedScope() { DisarmAllocationFailure(); }
  ArmedScope(const ArmedScope&) = delete;
  ArmedScope& operator=(const ArmedScope&) = delete;
};

}  // namespace qv::stress
