// Allocation failure inside the test variant of the DLL. Armed with k, the k-th allocation made
// through this module's operator new fails (std::bad_alloc, null for the nothrow forms); with
// `persistent` every later one fails too, otherwise they succeed. Every allocation of the module
// counts: the DLL links its C++ runtime statically, so nothing but the library's own code (and the
// runtime working for it) allocates through these operators.
#pragma once

#include <cstdint>

namespace qv::testlib {

void FailAllocations(uint32_t from, bool persistent);  // from == 0 disarms, keeping the counts
uint32_t CountedAllocations();                         // since the last FailAllocations
bool AllocationFailed();                               // since the last FailAllocations

}  // namespace qv::testlib
