// The narrowing tables of the code pages in use, built once each and kept for the life of the
// process. Readers take no lock: a slot is written whole under the build lock and only then
// counted as filled (release), and a reader sees only the slots counted (acquire).
#include <atomic>
#include <cstring>

#include "platform/narrow_backend.h"
#include "platform/platform.h"

namespace qv::platform {

namespace {

struct Slot {
  backend::CodePageKey key;
  int table = -1;  // -1: no table describes this code page, or none was left for it
};

// Static storage: nothing to allocate or free, and no order of destruction to get wrong while a
// thread still renders at exit. A table's pages are touched only when it is built. Code pages
// that no table describes are remembered too, so that their failed build is not repeated.
constexpr size_t kMaxCodePages = 2 * kMaxNarrowTables;
alignas(64) uint16_t gTables[kMaxNarrowTables][65536];
Slot gSlots[kMaxCodePages];
std::atomic<size_t> gFilled{0};
size_t gTablesUsed = 0;  // under the build lock

CriticalSection gBuildLock(LockOrder::kNarrowTables);

bool SameKey(const backend::CodePageKey& a, const backend::CodePageKey& b) {
  return a.number == b.number && std::strcmp(a.name, b.name) == 0;
}

// The slot of `key` among the first `filled`, or null.
const Slot* Find(const backend::CodePageKey& key, size_t filled) {
  for (size_t i = 0; i < filled; ++i) {
    if (SameKey(gSlots[i].key, key)) return &gSlots[i];
  }
  return nullptr;
}

JsonNarrowing Answer(const Slot& slot) {
  JsonNarrowing n;
  if (slot.table >= 0) {
    n.kind = JsonNarrowing::Kind::kTable;
    n.table = gTables[slot.table];
  }
  return n;
}

}  // namespace

JsonNarrowing ThreadJsonNarrowing() {
  const backend::CodePageKey key = backend::ThreadCodePageKey();
  if (key.utf8) return JsonNarrowing{JsonNarrowing::Kind::kUtf8, nullptr};
  if (const Slot* slot = Find(key, gFilled.load(std::memory_order_acquire))) return Answer(*slot);
  // First use of this code page: build it once, whoever else asks for it meanwhile.
  CriticalSectionLock lock(gBuildLock);
  const size_t now = gFilled.load(std::memory_order_relaxed);
  if (const Slot* slot = Find(key, now)) return Answer(*slot);
  if (now == kMaxCodePages) return JsonNarrowing{};  // full: convert as before
  Slot& s = gSlots[now];
  s.key = key;
  s.table = -1;
  if (gTablesUsed < kMaxNarrowTables && backend::BuildNarrowTable(key, gTables[gTablesUsed])) {
    s.table = static_cast<int>(gTablesUsed++);
  }
  gFilled.store(now + 1, std::memory_order_release);
  return Answer(s);
}

}  // namespace qv::platform
