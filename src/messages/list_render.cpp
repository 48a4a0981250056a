// The list documents written in one pass from the records, in the thread's code page: UTF-8 or a
// table code page straight into the host's buffer or a kept scratch block of its size; UTF-16
// narrowed by one bounded conversion only for a code page no table describes.
#include "messages/list_render.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "messages/json_text.h"
#include "platform/platform.h"
#include "quenvar/quenvar.h"

namespace qv::listdoc {

namespace {

using json::Put;
using json::PutInt;
using json::PutString;

// Room one entry can take at most, in output units, block stores past a value included.
size_t EntryBound(const MsgRecord& r) {
  const size_t texts = r.title.size() + r.bizCode.size() + r.bizName.size() + r.dataType.size() +
                       r.level.size() + r.validStartDate.size() + r.validEndDate.size() +
                       r.publishDate.size() + r.origin.size();
  return 256 + json::kUnitRoom * texts + 4 * r.appointment.size();
}

// One entry, without the comma that separates it from the next.
template <typename To>
typename To::Char* PutEntry(typename To::Char* w, const MsgRecord& r, To to) {
  using Ch = typename To::Char;
  w = Put(w, "{\"ID\":");
  w = PutInt(w, r.ID);
  w = Put(w, ",\"title\":");
  w = PutString(w, r.title, to);
  w = Put(w, ",\"isRead\":");
  w = PutInt(w, r.isRead);
  w = Put(w, ",\"isHandle\":");
  w = PutInt(w, r.isHandle);
  w = Put(w, ",\"bizCode\":");
  w = PutString(w, r.bizCode, to);
  w = Put(w, ",\"bizName\":");
  w = PutString(w, r.bizName, to);
  w = Put(w, ",\"dataType\":");
  w = PutString(w, r.dataType, to);
  w = Put(w, ",\"level\":");
  w = PutString(w, r.level, to);
  w = Put(w, ",\"validStartDate\":");
  w = PutString(w, r.validStartDate, to);
  w = Put(w, ",\"validEndDate\":");
  w = PutString(w, r.validEndDate, to);
  w = Put(w, ",\"publishDate\":");
  w = PutString(w, r.publishDate, to);
  w = Put(w, ",\"appointment\":");
  w = json::PutBase64String(w, r.appointment, to);
  w = Put(w, ",\"origin\":");
  w = json::PutNumberOrString(w, r.origin, to);
  *w++ = static_cast<Ch>('}');
  return w;
}

template <typename Ch>
Ch* PutTail(Ch* w, int32_t total) {
  w = Put(w, "],\"total\":");
  w = PutInt(w, total);
  *w++ = static_cast<Ch>('}');
  return w;
}

constexpr size_t kHeadBound = 16;
constexpr size_t kTailBound = 32;

// Whether the room the whole page can take at most, its zero included, is `capacity` or less;
// read only as far as it takes to tell.
bool PageBoundFits(const ListPage& page, size_t capacity) {
  size_t bound = kHeadBound + kTailBound;
  for (size_t i = 0; i < page.count && bound <= capacity; ++i) {
    bound += 1 + EntryBound(page.records[i]);
  }
  return bound <= capacity;
}

template <typename To>
size_t RenderNarrow(const ListPage& page, char* out, size_t capacity, To to) {
  char* w = out;
  char* const end = out + capacity;
  // Writes one piece straight when its bound fits the room left; near the end through a block of
  // its own, copied only when the piece really fits: so the exact fit is decided without a
  // measuring pass and nothing is written past `end`.
  std::vector<char> spill;
  auto piece = [&](size_t bound, auto&& write) {
    if (static_cast<size_t>(end - w) >= bound) {
      w = write(w);
      return true;
    }
    spill.resize(bound);
    const size_t n = static_cast<size_t>(write(spill.data()) - spill.data());
    if (n > static_cast<size_t>(end - w)) return false;
    std::memcpy(w, spill.data(), n);
    w += n;
    return true;
  };
  if (!piece(kHeadBound, [](char* p) { return Put(p, "{\"msgList\":["); })) return kNoFit;
  for (size_t i = 0; i < page.count; ++i) {
    const MsgRecord& r = page.records[i];
    const bool comma = i > 0;
    if (!piece(1 + EntryBound(r), [&](char* p) {
          if (comma) *p++ = ',';
          return PutEntry(p, r, to);
        })) {
      return kNoFit;
    }
  }
  if (!piece(kTailBound, [&](char* p) {
        p = PutTail(p, page.total);
        *p++ = '\0';
        return p;
      })) {
    return kNoFit;
  }
  return static_cast<size_t>(w - out) - 1;
}

// Scratch blocks of the host buffer's size, kept between calls (Windows' heap maps a block that
// large afresh for every allocation) and shared by all threads: a call takes one, or allocates
// one when none is free, and gives it back. Freed at library exit; a block in use then is a
// call's own and is freed by it (or kept past the exit, never freed twice).
constexpr size_t kKeptBlockSize = QV_RESULT_BUFFER_SIZE;
constexpr size_t kKeptBlocks = 2;

struct KeptBlocks {
  std::atomic<char*> blocks[kKeptBlocks] = {};
  ~KeptBlocks() {
    for (auto& b : blocks) delete[] b.exchange(nullptr);
  }
};
KeptBlocks gKept;

class Scratch {
 public:
  explicit Scratch(size_t size) : size_(size) {
    if (size_ <= kKeptBlockSize) {
      size_ = kKeptBlockSize;
      for (auto& b : gKept.blocks) {
        if ((block_ = b.exchange(nullptr, std::memory_order_acquire)) != nullptr) return;
      }
    }
    block_ = new char[size_];
  }
  ~Scratch() {
    if (size_ == kKeptBlockSize) {
      for (auto& b : gKept.blocks) {
        char* empty = nullptr;
        if (b.compare_exchange_strong(empty, block_, std::memory_order_release)) return;
      }
    }
    delete[] block_;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* get() const { return block_; }

 private:
  size_t size_;
  char* block_ = nullptr;
};

// The document with its zero into the host's buffer, or 1 and the buffer untouched. Straight
// into the buffer when the page's bound proves that it fits; otherwise through a scratch block.
template <typename To>
int32_t NarrowToHost(const ListPage& page, char* buffer, size_t capacity, To to) {
  if (PageBoundFits(page, capacity)) {
    return RenderNarrow(page, buffer, capacity, to) == kNoFit ? QV_REJECTED : QV_OK;
  }
  Scratch scratch(capacity);
  const size_t n = RenderNarrow(page, scratch.get(), capacity, to);
  if (n == kNoFit) return QV_REJECTED;
  std::memcpy(buffer, scratch.get(), n + 1);
  return QV_OK;
}

// A code page that no table describes: one UTF-16 document, one bounded conversion.
int32_t ConvertToHost(const ListPage& page, char* buffer, size_t capacity) {
  std::u16string wide;
  // No code page needs less than one byte for two units.
  if (!RenderUtf16(page, wide, 2 * (capacity - 1))) return QV_REJECTED;
  Scratch scratch(capacity);
  const size_t n = platform::JsonToNarrowBounded(wide, scratch.get(), capacity - 1);
  if (n == kNoFit) return QV_REJECTED;
  scratch.get()[n] = '\0';
  std::memcpy(buffer, scratch.get(), n + 1);
  return QV_OK;
}

}  // namespace

ListPage PageOf(const MsgRecord* records, int32_t count, int32_t pageNo, int32_t pageSize,
                int32_t total) {
  ListPage page;
  page.total = total;
  if (records == nullptr || count < 1) return page;
  // A start beyond 32 bits lies past the end of any list.
  const int64_t start = (static_cast<int64_t>(pageNo) - 1) * pageSize;
  const int64_t first = start < 0 ? 0 : start;
  if (start > INT32_MAX || first >= count) {
    page.records = records;
    return page;
  }
  const int64_t left = count - first;
  page.records = records + first;
  page.count = static_cast<size_t>(left < pageSize ? left : pageSize);
  return page;
}

size_t RenderUtf8(const ListPage& page, char* out, size_t capacity, json::ToUtf8 to) {
  return RenderNarrow(page, out, capacity, to);
}

size_t RenderTable(const ListPage& page, const uint16_t* table, char* out, size_t capacity) {
  return RenderNarrow(page, out, capacity, json::ToTable{table});
}

bool RenderUtf16(const ListPage& page, std::u16string& out, size_t unitLimit) {
  // Grows as it goes; every piece gets its bound of room before it is written.
  size_t used = 0;
  auto reserve = [&](size_t bound) {
    if (out.size() - used < bound)
      out.resize(used + bound > 2 * out.size() ? used + bound : 2 * out.size());
    return out.data() + used;
  };
  out.clear();
  out.resize(4096);
  used = static_cast<size_t>(Put(reserve(kHeadBound), "{\"msgList\":[") - out.data());
  for (size_t i = 0; i < page.count; ++i) {
    const MsgRecord& r = page.records[i];
    char16_t* p = reserve(1 + EntryBound(r));
    if (i > 0) *p++ = u',';
    used = static_cast<size_t>(PutEntry(p, r, json::ToWide{}) - out.data());
    if (used > unitLimit) return false;
  }
  used = static_cast<size_t>(PutTail(reserve(kTailBound), page.total) - out.data());
  out.resize(used);
  return used <= unitLimit;
}

int32_t RenderToHost(const ListPage& page, char* buffer, size_t capacity) {
  if (capacity == 0) return QV_REJECTED;
  int32_t result = QV_REJECTED;
  if (json::WithThreadTarget([&](auto to) { result = NarrowToHost(page, buffer, capacity, to); })) {
    return result;
  }
  return ConvertToHost(page, buffer, capacity);
}

}  // namespace qv::listdoc
