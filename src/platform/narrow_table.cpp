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
  bool described = false;  // false: the table cannot describe this code page
};

// Static storage: nothing to allocate or free, and no order of destruction to get wrong while a
// thread still renders at exit. A table's pages are touched only when it is built.
alignas(64) uint16_t gTables[kMaxNarrowTables][65536];
Slot gSlots[kMaxNarrowTables];
std::atomic<size_t> gFilled{0};

CriticalSection& BuildLock() {
  static CriticalSection lock;
  return lock;
}

bool SameKey(const backend::CodePageKey& a, const backend::CodePageKey& b) {
  return a.number == b.number && std::strcmp(a.name, b.name) == 0;
}

// The slot of `key` among the first `filled`, or -1.
int Find(const backend::CodePageKey& key, size_t filled) {
  for (size_t i = 0; i < filled; ++i) {
    if (SameKey(gSlots[i].key, key)) return static_cast<int>(i);
  }
  return -1;
}

JsonNarrowing Answer(size_t slot) {
  JsonNarrowing n;
  if (gSlots[slot].described) {
    n.kind = JsonNarrowing::Kind::kTable;
    n.table = gTables[slot];
  }
  return n;
}

}  // namespace

JsonNarrowing ThreadJsonNarrowing() {
  const backend::CodePageKey key = backend::ThreadCodePageKey();
  if (key.utf8) return JsonNarrowing{JsonNarrowing::Kind::kUtf8, nullptr};
  const size_t filled = gFilled.load(std::memory_order_acquire);
  int slot = Find(key, filled);
  if (slot >= 0) return Answer(static_cast<size_t>(slot));
  // First use of this code page: build it once, whoever else asks for it meanwhile.
  CriticalSectionLock lock(BuildLock());
  const size_t now = gFilled.load(std::memory_order_relaxed);
  slot = Find(key, now);
  if (slot >= 0) return Answer(static_cast<size_t>(slot));
  if (now == kMaxNarrowTables) return JsonNarrowing{};  // full: convert as before
  Slot& s = gSlots[now];
  s.key = key;
  s.described = backend::BuildNarrowTable(key, gTables[now]);
  gFilled.store(now + 1, std::memory_order_release);
  return Answer(now);
}

}  // namespace qv::platform
