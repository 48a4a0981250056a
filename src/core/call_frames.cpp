// Each thread's frames in the library, its hazard slot, and the rule of core/call_frames.h.
#include "core/call_frames.h"

#include <atomic>
#include <thread>

#include "core/adapter.h"
#include "platform/platform.h"
#include "utility/log.h"

namespace qv {

// One per thread that has called into the library, kept for the life of the process in one list
// and taken over by a later thread once its thread has ended.
struct ThreadFrames {
  // Read by a Release on any thread.
  std::atomic<const CQuenvar*> inUse{nullptr};  // the hazard slot: the adapter this thread runs on
  std::atomic<bool> taken{false};
  ThreadFrames* next = nullptr;

  // This thread's alone.
  CQuenvar* held = nullptr;  // the adapter of the outermost export, while inUse names it
  int32_t exports = 0;       // ExportFrames open
  int32_t hostCalls = 0;     // host functions running
  const CMsgCallBack* notifying = nullptr;  // the outermost frame: a notification of this sink
  bool releaseAsked = false;                // deferred to the end of the outermost export
  bool removeAsked = false;

  void Restart() {
    held = nullptr;
    exports = hostCalls = 0;
    notifying = nullptr;
    releaseAsked = removeAsked = false;
  }
};

namespace {

std::atomic<ThreadFrames*> gAllThreads{nullptr};
thread_local ThreadFrames* tThis = nullptr;  // trivial: read without a guard on every call

// Gives the thread's record back when the thread ends.
struct GiveBack {
  ~GiveBack() {
    if (tThis == nullptr) return;
    tThis->taken.store(false, std::memory_order_release);
    tThis = nullptr;
  }
};

ThreadFrames& Claim() {
  for (ThreadFrames* f = gAllThreads.load(std::memory_order_acquire); f != nullptr; f = f->next) {
    bool free = false;
    if (!f->taken.load(std::memory_order_relaxed) &&
        f->taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      return *f;
    }
  }
  auto* f = new ThreadFrames;  // never freed: a Release may be reading it
  f->taken.store(true, std::memory_order_relaxed);
  f->next = gAllThreads.load(std::memory_order_relaxed);
  // seq_cst: a Release that takes an adapter out of reach after this thread checked it is still
  // current (which comes after the push) must find this record in its scan.
  while (!gAllThreads.compare_exchange_weak(f->next, f, std::memory_order_seq_cst,
                                            std::memory_order_relaxed)) {
  }
  return *f;
}

ThreadFrames& ThisThread() {
  if (ThreadFrames* t = tThis) [[likely]] {
    return *t;
  }
  ThreadFrames& t = Claim();
  t.Restart();
  thread_local GiveBack giveBack;  // its end runs when the thread ends
  tThis = &t;
  return t;
}

// In a forked child only this thread exists: every other record is free, and names nothing.
void ForgetOtherThreads() noexcept {
  for (ThreadFrames* f = gAllThreads.load(std::memory_order_acquire); f != nullptr; f = f->next) {
    if (f == tThis) continue;
    f->inUse.store(nullptr, std::memory_order_relaxed);
    f->taken.store(false, std::memory_order_relaxed);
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
  void Leave() noexcept override { LeaveHostCall(*tThis); }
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
    t.inUse.store(nullptr, std::memory_order_release);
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
    t.inUse.store(now, std::memory_order_seq_cst);
    if (CQuenvar::Current() == now) {
      t.held = adapter_ = now;
      ownsSlot_ = true;
      return *adapter_;
    }
    // A Release took it out of reach before it could see this slot: start again.
    t.inUse.store(nullptr, std::memory_order_release);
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
  for (ThreadFrames* f = gAllThreads.load(std::memory_order_seq_cst); f != nullptr; f = f->next) {
    for (int spins = 0; f->inUse.load(std::memory_order_seq_cst) == adapter; ++spins) {
      if (spins < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
}

}  // namespace qv
