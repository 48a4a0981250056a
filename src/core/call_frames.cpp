// Each thread's frames in the library, the hazard slots, and the rule of core/call_frames.h.
#include "core/call_frames.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/adapter.h"
#include "platform/platform.h"
#include "utility/log.h"

namespace qv {

using Slot = std::atomic<const CQuenvar*>;

// This thread's frames; trivially destructible, so nothing runs (or allocates) at thread exit.
struct ThreadFrames {
  CQuenvar* held = nullptr;  // the adapter of the outermost export, while `slot` names it
  Slot* slot = nullptr;      // the hazard slot the outermost export holds
  Slot* hint = nullptr;      // the slot this thread took last: free again, most likely
  int32_t exports = 0;       // ExportFrames open
  int32_t hostCalls = 0;     // host functions running
  const CMsgCallBack* notifying = nullptr;  // the outermost frame: a notification of this sink
  bool releaseAsked = false;                // deferred to the end of the outermost export
  bool removeAsked = false;
};

namespace {

// The hazard slots: one is held by each outermost export while it runs, so only that thread
// writes it; a Release reads them all. Each on a cache line of its own, so threads never share a
// line. A block more is added (and kept) only while every slot is held at once.
struct alignas(64) PaddedSlot {
  Slot slot{nullptr};
};
constexpr size_t kSlotsPerBlock = 128;
struct SlotBlock {
  PaddedSlot slots[kSlotsPerBlock];
  std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock gFirstBlock;
std::atomic<uint32_t> gNextHint{0};

ThreadFrames& ThisThread() noexcept {
  thread_local ThreadFrames frames;  // trivial: no guard, nothing at thread exit
  return frames;
}

// Takes a free slot and names `adapter` in it, in one step (seq_cst: before the caller checks
// that the adapter is still current).
Slot& Publish(ThreadFrames& t, const CQuenvar* adapter) {
  if (t.hint == nullptr) {
    // Spread the threads over the first block; written once per thread.
    t.hint =
        &gFirstBlock.slots[gNextHint.fetch_add(1, std::memory_order_relaxed) % kSlotsPerBlock].slot;
  }
  const CQuenvar* free = nullptr;
  if (t.hint->compare_exchange_strong(free, adapter, std::memory_order_seq_cst)) return *t.hint;
  SlotBlock* block = &gFirstBlock;
  for (;;) {
    for (PaddedSlot& p : block->slots) {
      free = nullptr;
      if (p.slot.load(std::memory_order_relaxed) == nullptr &&
          p.slot.compare_exchange_strong(free, adapter, std::memory_order_seq_cst)) {
        t.hint = &p.slot;
        return p.slot;
      }
    }
    SlotBlock* next = block->next.load(std::memory_order_seq_cst);
    if (next == nullptr) {
      auto* added = new SlotBlock;  // never freed: a Release may be reading it
      if (block->next.compare_exchange_strong(next, added, std::memory_order_seq_cst)) {
        next = added;
      } else {
        delete added;  // another thread added one first: `next` is it
      }
    }
    block = next;
  }
}

// In a forked child only this thread exists: every slot but its own is free.
void ForgetOtherThreads() noexcept {
  const Slot* mine = ThisThread().slot;
  for (SlotBlock* b = &gFirstBlock; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    for (PaddedSlot& p : b->slots) {
      if (&p.slot != mine) p.slot.store(nullptr, std::memory_order_relaxed);
    }
  }
  CQuenvar::ForgetReleaseInChild();
}

[[maybe_unused]] const bool gForkResetSet = (platform::OnForkChild(ForgetOtherThreads), true);

void EnterHostCall(ThreadFrames& t, const CMsgCallBack* sink) {
  if (t.hostCalls++ == 0 && t.exports == 0) t.notifying = sink;
}

void LeaveHostCall(ThreadFrames& t) noexcept {
  if (--t.hostCalls == 0 && t.exports == 0) t.notifying = nullptr;
}

class SinkWatch final : public HostCallWatch {
 public:
  void Enter(const CMsgCallBack& sink) override { EnterHostCall(ThisThread(), &sink); }
  void Leave() noexcept override { LeaveHostCall(ThisThread()); }
};

}  // namespace

HostCallWatch& SinkHostCalls() {
  static SinkWatch watch;  // trivial: no guard, nothing to destroy
  return watch;
}

ExportFrame::ExportFrame(const char16_t* name) : thread_(ThisThread()), name_(name) {
  ++thread_.exports;
}

ExportFrame::~ExportFrame() {
  ThreadFrames& t = thread_;
  --t.exports;
  if (ownsSlot_) {
    t.held = nullptr;
    t.slot->store(nullptr, std::memory_order_release);
    t.slot = nullptr;
  }
  if (t.exports > 0 || t.hostCalls > 0) return;
  const bool remove = t.removeAsked;
  const bool release = t.releaseAsked && ownsSlot_;
  t.removeAsked = t.releaseAsked = false;
  try {
    if (remove) ExportFrame(u"RemoveMsgCallBack").Adapter().RemoveMsgNotify();
    // Only the adapter that was asked to end: another thread may have released it meanwhile.
    if (release) CQuenvar::Destroy(adapter_);
  } catch (...) {
    // The center calls are guarded; only exhausted memory could come here. A destructor must not
    // let it out.
  }
}

CQuenvar& ExportFrame::Adapter() {
  if (adapter_ != nullptr) return *adapter_;
  ThreadFrames& t = thread_;
  if (t.held != nullptr) {
    // Inside a host function that an export of ours called: that export's adapter, which its
    // slot keeps alive, also while a Release on another thread waits for it.
    adapter_ = t.held;
    return *adapter_;
  }
  const CMsgCallBack* notifying = t.notifying;
  for (;;) {
    CQuenvar* now = CQuenvar::Current();
    if (notifying != nullptr && (now == nullptr || &now->sink != notifying)) {
      // Its Release waits in ReleaseCenter for this very thread: no waiting for it here.
      QV_LOG(name_, u"%s",
             u"answered as without a center: called inside a notification of the adapter that is "
             u"being released");
      adapter_ = &CQuenvar::WithoutCenter();
      return *adapter_;
    }
    if (now == nullptr) now = CQuenvar::Instance();  // waits for a Release under way
    Slot& slot = Publish(t, now);
    if (CQuenvar::Current() == now) {
      t.held = adapter_ = now;
      t.slot = &slot;
      ownsSlot_ = true;
      return *adapter_;
    }
    // A Release took it out of reach before it could see this slot: start again.
    slot.store(nullptr, std::memory_order_release);
  }
}

bool ExportFrame::HandledInsideHostCall(Request request) {
  ThreadFrames& t = thread_;
  if (t.hostCalls == 0) return false;
  const bool release = request == Request::kRelease;
  if (t.notifying != nullptr) {
    QV_LOG(release ? u"Release" : u"RemoveMsgCallBack", u"%s",
           u"ignored: called inside a notification of the center");
    return true;
  }
  if (release) {
    // From here on no host callback starts; the adapter ends when the outermost export returns.
    if (t.held != nullptr) {
      t.held->sink.newMsgCallBack.store(nullptr, std::memory_order_release);
      t.held->sink.stateCallBack.store(nullptr, std::memory_order_release);
    }
    t.releaseAsked = true;
  } else if (!t.releaseAsked) {
    t.removeAsked = true;  // after a Release the adapter that would be asked is gone
  }
  return true;
}

HostCall::HostCall() : thread_(ThisThread()) { EnterHostCall(thread_, nullptr); }

HostCall::~HostCall() { LeaveHostCall(thread_); }

void WaitUntilUnused(const CQuenvar* adapter) noexcept {
  for (SlotBlock* b = &gFirstBlock; b != nullptr; b = b->next.load(std::memory_order_seq_cst)) {
    for (PaddedSlot& p : b->slots) {
      for (int spins = 0; p.slot.load(std::memory_order_seq_cst) == adapter; ++spins) {
        if (spins < 64) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
    }
  }
}

}  // namespace qv
