// The soak's center module: answers every call with success and fires notifications from two
// threads of its own (see stress_control.h).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "null_service.h"
#include "stress_control.h"

#if defined(_WIN32)
#define QV_STRESS_EXPORT __declspec(dllexport)
#else
#define QV_STRESS_EXPORT __attribute__((visibility("default")))
#endif

namespace qv::stress {
namespace {

constexpr int kThreads = 2;

std::u16string Number(int64_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Keeps exceptions, such as a failed allocation, from crossing the module boundary: the caller
// gets the fallback instead.
template <typename R, typename F>
R Guarded(R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

class Center;

class Service final : public qv::test::NullService {
 public:
  explicit Service(Center& c) : center_(c) {}
  bool QV_CALL GetMsgList(const char16_t*, int32_t* total, MsgRecordArray* out, int32_t) override;
  bool QV_CALL GetLatestMsgList(const char16_t*, MsgRecordArray* out, int32_t) override;
  bool QV_CALL GetRemoteData(const char16_t*, int32_t) override { return Count(); }
  bool QV_CALL GetUnreadMsgCount(const char16_t*, int32_t* count, int32_t) override {
    if (count) *count = 3;
    return Count();
  }
  bool QV_CALL SetContentRemind(const char16_t*, int32_t) override { return Count(); }
  bool QV_CALL DeleteContentMsg(const char16_t*, int32_t) override { return Count(); }
  bool QV_CALL DeleteAllMsg(const char16_t*, int32_t) override { return Count(); }
  bool QV_CALL GetADPicture(std::u16string& inout, int32_t) override {
    return Guarded(false, [&] {
      inout = u"picture=1;";
      return Count();
    });
  }
  int32_t QV_CALL SendShortMsg(const char16_t*, int32_t) override { return Count() ? 0 : 1; }
  bool QV_CALL SetNetProxy(const char16_t*, int32_t) override { return Count(); }
  bool QV_CALL AddLocalMsg(const char16_t*, int32_t* id, MsgRecord* record) override {
    return Guarded(false, [&] {
      if (id) *id = 5;
      if (record) {
        record->ID = 5;
        record->title = u"local";
      }
      return Count();
    });
  }
  int32_t QV_CALL ModifyMsgState(const char16_t*, const char16_t*, const char16_t*) override {
    return Count() ? 0 : 1;
  }

 private:
  // Defined after Center, because Center is only declared at this point and its CountCall cannot
  // be called yet.
  bool Count();
  Center& center_;
};

class Center final : public IMsgCenter, public IStressControl {
 public:
  // The Service constructor only stores the reference, so nothing of the Center is used before it
  // is built.
  Center() : service_(*this) {}

  // ---- IMsgCenter ----
  bool QV_CALL TriggerGetData(const char16_t*, int32_t) override { return CountCall(); }
  IMsgService* QV_CALL GetMsgService() override {
    CountCall();
    return &service_;
  }
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify* sink) override {
    return Register(msgSinks_, sink);
  }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify* sink) override {
    return Register(stateSinks_, sink);
  }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify* sink) override {
    return Guarded(false, [&] {
      std::lock_guard lock(mu_);
      auto drop = [sink](std::vector<IContentMsgNotify*>& v) {
        v.erase(std::remove(v.begin(), v.end(), sink), v.end());
      };
      drop(msgSinks_);
      drop(stateSinks_);
      return true;
    });
  }
  bool QV_CALL OpenReader(const char16_t*, int32_t, const char16_t*) override {
    return CountCall();
  }
  bool QV_CALL AddLocalMsg(const char16_t*) override { return CountCall(); }

  // ---- Module entry points ----
  IMsgCenter* Factory() { return this; }
  // The lists are emptied first, under the lock, so no new delivery can start and inFlight_ can
  // only fall. The wait gives the lock up, which lets Loop take it and finish. The threads,
  // numbers and counts live on, and a later registration resumes firing. A sink must not call this
  // from within a delivery, since it would wait for itself.
  int32_t ReleaseAll() {
    std::unique_lock lock(mu_);
    msgSinks_.clear();
    stateSinks_.clear();
    ++counts_.releases;
    // After this returns the library frees the sink: nothing may still be delivering to it.
    idle_.wait(lock, [&] { return inFlight_ == 0; });
    return 0;
  }

  // ---- IStressControl ----
  void StartFiring(int64_t limit) override {
    std::lock_guard lock(mu_);
    if (!threads_.empty()) return;
    limit_ = limit;
    delivered_.assign(static_cast<size_t>(limit) + 1, 0);
    stop_ = false;
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Loop(); });
  }
  // The threads are moved out under the lock and joined without it: Loop needs mu_ to see stop_
  // and leave, so joining while holding it would deadlock. A second call finds no threads and
  // returns.
  void StopFiring() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
  }
  // Gives the total of sink calls, which can exceed atLeast, or fall short of it when the numbers
  // have run out or firing was stopped.
  int64_t WaitDeliveries(int64_t atLeast) override {
    std::unique_lock lock(mu_);
    progress_.wait(lock, [&] { return total_ >= atLeast || next_ > limit_ || stop_; });
    return total_;
  }
  CenterCounts Counts() override {
    std::lock_guard lock(mu_);
    return counts_;
  }
  bool Delivered(int64_t seq) override {
    std::lock_guard lock(mu_);
    return seq > 0 && seq <= limit_ && delivered_[static_cast<size_t>(seq)] != 0;
  }

  bool CountCall() {
    std::lock_guard lock(mu_);
    ++counts_.serviceCalls;
    return true;
  }

 private:
  // A null sink, or one already in the list, is not added, though the call still counts as a
  // registration. A sink listed twice would receive the same number twice. The threads are woken
  // because they sleep while both lists are empty.
  bool Register(std::vector<IContentMsgNotify*>& sinks, IContentMsgNotify* sink) {
    return Guarded(false, [&] {
      {
        std::lock_guard lock(mu_);
        ++counts_.registrations;
        if (sink && std::find(sinks.begin(), sinks.end(), sink) == sinks.end())
          sinks.push_back(sink);
      }
      wake_.notify_all();
      return true;
    });
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      // Without a sink the threads sleep instead of using up numbers, so the gap between a release
      // and the next registration wastes none. Past the limit they sleep until StopFiring.
      wake_.wait(lock, [&] {
        return stop_ || (next_ <= limit_ && (!msgSinks_.empty() || !stateSinks_.empty()));
      });
      if (stop_) return;
      const int64_t seq = next_++;
      // Rotate the kinds; a kind without a sink is skipped for this number.
      auto kind = static_cast<Kind>(seq % 3);
      // At least one list is filled here, so these two checks end on a kind that has a sink: with
      // only state sinks NewContent becomes StateChanged, with only message sinks both state kinds
      // become NewContent.
      if (kind == Kind::NewContent && msgSinks_.empty()) kind = Kind::StateChanged;
      if (kind != Kind::NewContent && stateSinks_.empty()) kind = Kind::NewContent;
      std::vector<IContentMsgNotify*> targets = kind == Kind::NewContent ? msgSinks_ : stateSinks_;
      // Raised before the lock is given up, so ReleaseAll either cleared the list before it was
      // copied or sees this delivery and waits for it. The sinks are called unlocked because a
      // call back into the center would need mu_.
      ++inFlight_;
      lock.unlock();
      int64_t refused = 0;
      for (IContentMsgNotify* sink : targets) {
        if (!Deliver(sink, kind, seq)) ++refused;
      }
      lock.lock();
      counts_.delivered[static_cast<int>(kind)] += static_cast<int64_t>(targets.size());
      counts_.refused += refused;
      total_ += static_cast<int64_t>(targets.size());
      // A number is marked only if each of its sinks accepted it, whereas the totals above include
      // refused calls.
      if (refused == 0 && !targets.empty()) delivered_[static_cast<size_t>(seq)] = 1;
      if (--inFlight_ == 0) idle_.notify_all();
      progress_.notify_all();
    }
  }

  static bool Deliver(IContentMsgNotify* sink, Kind kind, int64_t seq) {
    switch (kind) {
      case Kind::NewContent: {
        // The record and the array live in this frame, so the sink must take what it needs before
        // it returns. The ID carries the sequence number, which fits 32 bits up to the soak's
        // limit of 16,000,000.
        MsgRecord record;
        record.ID = static_cast<int32_t>(seq);
        record.bizCode = u"B";
        record.title = u"soak \"title\"";
        record.origin = u"1";
        MsgRecordArray array{&record, 1, 1};
        return sink->OnNewContentArrived(u"center", u"91", &array);
      }
      case Kind::StateChanged:
        return sink->OnMsgStateChanged(static_cast<int32_t>(seq), u"B", 1, 2);
      // StateText leaves the switch to be sent as text below; number 7 goes out as
      // "center;seq=7;".
      case Kind::StateText:
      case Kind::kCount:
        break;
    }
    const std::u16string text = u"center;seq=" + Number(seq) + u";";
    return sink->OnStateTextNotify(text.c_str());
  }

  // Guards the sink lists, the threads, the counts and the numbers. Firing threads wait on wake_,
  // ReleaseAll on idle_ and WaitDeliveries on progress_.
  std::mutex mu_;
  std::condition_variable wake_, idle_, progress_;
  std::vector<IContentMsgNotify*> msgSinks_, stateSinks_;
  std::vector<std::thread> threads_;
  std::vector<char> delivered_;
  CenterCounts counts_;
  Service service_;
  int64_t next_ = 1, limit_ = 0, total_ = 0;
  int inFlight_ = 0;
  bool stop_ = false;
};

// Hands `n` records over in a fresh block, as the contract wants it.
bool Fill(MsgRecordArray* out, int n) {
  if (out == nullptr) return true;
  auto* block = static_cast<MsgRecord*>(std::malloc(sizeof(MsgRecord) * static_cast<size_t>(n)));
  if (block == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    // malloc gives raw memory, so each record must be constructed in place before its fields are
    // assigned.
    new (&block[i]) MsgRecord();
    block[i].ID = i + 1;
    block[i].title = u"listed";
    block[i].origin = u"2";
  }
  out->records = block;
  out->count = n;
  out->capacity = n;
  return true;
}

bool Service::Count() { return center_.CountCall(); }
bool Service::GetMsgList(const char16_t*, int32_t* total, MsgRecordArray* out, int32_t) {
  if (total) *total = 4;
  return Fill(out, 4) && Count();
}
bool Service::GetLatestMsgList(const char16_t*, MsgRecordArray* out, int32_t) {
  return Fill(out, 2) && Count();
}

// Never destroyed: the module is never unloaded.
Center& TheCenter() {
  // Initialised once, even if the first calls come from several threads together.
  static Center* const center = new Center();
  return *center;
}

}  // namespace
}  // namespace qv::stress

extern "C" {
QV_STRESS_EXPORT IMsgCenter* QV_CDECL GetMsgCenter(const char16_t*) {
  return qv::stress::TheCenter().Factory();
}
QV_STRESS_EXPORT int32_t QV_CDECL ReleaseCenter() { return qv::stress::TheCenter().ReleaseAll(); }
// Returns the same object as GetMsgCenter through its other base, so the test steers and reads the
// very center that the library uses.
QV_STRESS_EXPORT qv::stress::IStressControl* QV_CDECL StressCenterControl() {
  return &qv::stress::TheCenter();
}
}
