// The scripted message center: answers what the test scripted, records every call as received and
// delivers notifications from a thread of its own. The module entry points live in entry.cpp, one
// build per variant.
#include "scripted_center.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "null_service.h"

namespace qv::scripted {
namespace {

// Null and empty text both become an empty string; NewCall therefore records separately whether
// the pointer was null.
std::u16string Copy(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// No exception leaves an operation into the library, unless the test scripted one.
template <typename R, typename F>
R Guarded(R fallback, F&& body) {
  // The handler for ScriptedFault must stand before the general one, which would otherwise turn a
  // scripted throw into the fallback. Locks taken inside `body` are released by unwinding on
  // either path.
  try {
    return body();
  } catch (const ScriptedFault&) {
    throw;
  } catch (...) {
    return fallback;
  }
}

// What the test scripted, read and written under the center's mutex. The list, count, picture and
// add-local answers carry a result of their own, which their operations return instead of the
// entry in `result`.
struct Answers {
  std::array<bool, static_cast<size_t>(Op::kCount)> result{};
  int32_t sendShortMsg = 0;
  int32_t modifyMsgState = 0;
  ListAnswer msgList;
  ListAnswer latestList;
  CountAnswer unread;
  PictureAnswer picture;
  AddLocalAnswer addLocal;
  bool nullService = false;
  std::array<bool, static_cast<size_t>(Op::kCount)> throws{};
  // Makes RemoveMsgNotify wait for running deliveries, and StopNotifier wait for its thread even
  // when called on that thread.
  bool waitsForItself = false;

  // Every operation succeeds until scripted otherwise; `throws` keeps its value-initialized false.
  Answers() { result.fill(true); }
};

// One Fire request, shared by the waiting caller and the notification thread, so it outlives its
// removal from the queue. `done` is set under the mutex after `result`, and the caller reads
// `result` only once `done` is true.
struct Job {
  Notification notification;
  bool done = false;
  FireResult result;
};

// Service refers to Center and Center holds a Service by value, so the bodies of Service that use
// the center follow the definition of Center.
class Center;

// Keeps no state of its own: each operation records its call and takes its answer through the
// center, under the center's mutex.
class Service final : public qv::test::NullService {
 public:
  explicit Service(Center& center) : center_(center) {}
  bool QV_CALL GetMsgList(const char16_t* params, int32_t* total, MsgRecordArray* out,
                          int32_t reserved) override;
  bool QV_CALL GetLatestMsgList(const char16_t* params, MsgRecordArray* out,
                                int32_t reserved) override;
  bool QV_CALL GetRemoteData(const char16_t* request, int32_t reserved) override;
  bool QV_CALL GetUnreadMsgCount(const char16_t* params, int32_t* count, int32_t reserved) override;
  bool QV_CALL SetContentRemind(const char16_t* params, int32_t reserved) override;
  bool QV_CALL DeleteContentMsg(const char16_t* params, int32_t reserved) override;
  bool QV_CALL DeleteAllMsg(const char16_t* params, int32_t reserved) override;
  bool QV_CALL GetADPicture(std::u16string& inout, int32_t reserved) override;
  int32_t QV_CALL SendShortMsg(const char16_t* params, int32_t reserved) override;
  bool QV_CALL SetNetProxy(const char16_t* params, int32_t reserved) override;
  bool QV_CALL AddLocalMsg(const char16_t* params, int32_t* id, MsgRecord* record) override;
  int32_t QV_CALL ModifyMsgState(const char16_t* account, const char16_t* empty,
                                 const char16_t* params) override;

 private:
  Center& center_;
};

// One object serves the library as IMsgCenter and the test as IScriptedControl. `mu_` guards the
// shared state, and methods ending in Locked expect the caller to hold it. It is not recursive, so
// no code holding it may call a method that locks it, and sinks are called with it released.
class Center final : public IMsgCenter, public IScriptedControl {
 public:
  // Only the reference to the unfinished center is stored here; Service does not use it during
  // construction.
  Center() : service_(*this) {}

  // ---- IMsgCenter ----
  bool QV_CALL TriggerGetData(const char16_t* params, int32_t reserved) override {
    return Simple(Op::TriggerGetData, params, reserved);
  }
  IMsgService* QV_CALL GetMsgService() override {
    return Guarded<IMsgService*>(nullptr, [&]() -> IMsgService* {
      std::lock_guard lock(mu_);
      // The call is recorded before the scripted throw, so a test finds it in Calls() even when
      // the operation fails.
      RecordLocked(NewCall(Op::GetMsgService));
      ThrowIfScriptedLocked(Op::GetMsgService);
      return answers_.nullService ? nullptr : &service_;
    });
  }
  bool QV_CALL RegisterMsgNotify(IContentMsgNotify* sink) override {
    return Registration(Op::RegisterMsgNotify, sink);
  }
  bool QV_CALL RegisterStateNotify(IContentMsgNotify* sink) override {
    return Registration(Op::RegisterStateNotify, sink);
  }
  bool QV_CALL RemoveMsgNotify(IContentMsgNotify* sink) override {
    return Registration(Op::RemoveMsgNotify, sink);
  }
  bool QV_CALL OpenReader(const char16_t* params, int32_t reserved,
                          const char16_t* extra) override {
    // The call with its text copies is built before the lock is taken, which keeps allocation for
    // them outside the mutex.
    return Guarded(false, [&] {
      Call call = NewCall(Op::OpenReader, params);
      call.reserved = reserved;
      call.extra = Copy(extra);
      call.extraNull = extra == nullptr;
      std::lock_guard lock(mu_);
      RecordLocked(std::move(call));
      ThrowIfScriptedLocked(Op::OpenReader);
      return ResultLocked(Op::OpenReader);
    });
  }
  bool QV_CALL AddLocalMsg(const char16_t* text) override {
    // Recorded under another Op than the service's AddLocalMsg, so a test can tell the two apart.
    return Simple(Op::CenterAddLocalMsg, text, 0);
  }

  // ---- Module entry points ----
  IMsgCenter* Factory(const char16_t* folder, bool returnNull) {
    return Guarded<IMsgCenter*>(nullptr, [&]() -> IMsgCenter* {
      std::lock_guard lock(mu_);
      RecordLocked(NewCall(Op::GetMsgCenter, folder));
      ThrowIfScriptedLocked(Op::GetMsgCenter);
      return returnNull ? nullptr : static_cast<IMsgCenter*>(this);
    });
  }
  int32_t Release() {
    return Guarded<int32_t>(0, [&] {
      // The library frees its sink right after this returns: forgotten first, so that a delivery
      // that starts while the thread is being stopped has no target, then the thread stopped.
      {
        // The inner scope ends the lock before StopNotifier, which takes the same mutex itself.
        std::lock_guard lock(mu_);
        msgSinks_.clear();
        stateSinks_.clear();
      }
      StopNotifier();
      // Recorded once the notifier was stopped, and the scripted throw comes last, so the sinks
      // are forgotten and the thread is told to stop even when this throws. Answers and recorded
      // calls stay until Reset.
      std::lock_guard lock(mu_);
      RecordLocked(NewCall(Op::ReleaseCenter));
      ThrowIfScriptedLocked(Op::ReleaseCenter);
      return int32_t{0};
    });
  }

  // ---- Helpers for the service ----
  Call NewCall(Op op, const char16_t* text = nullptr) {
    Call call;
    call.op = op;
    call.text = Copy(text);
    call.textNull = text == nullptr;
    call.thread = std::this_thread::get_id();
    return call;
  }
  void RecordLocked(Call&& call) { calls_.push_back(std::move(call)); }
  bool ResultLocked(Op op) const { return answers_.result[static_cast<size_t>(op)]; }
  // Callers hold the mutex through a lock guard, so the throw releases it on the way out.
  void ThrowIfScriptedLocked(Op op) const {
    if (answers_.throws[static_cast<size_t>(op)]) throw ScriptedFault(OpName(op));
  }
  // Service takes this lock around its use of answers() and the Locked methods.
  std::mutex& mu() { return mu_; }
  Answers& answers() { return answers_; }

  // The common path of operations that take one text and answer only a bool: record, throw if
  // scripted, return the scripted result.
  bool Simple(Op op, const char16_t* text, int32_t reserved) {
    return Guarded(false, [&] {
      Call call = NewCall(op, text);
      call.reserved = reserved;
      std::lock_guard lock(mu_);
      RecordLocked(std::move(call));
      ThrowIfScriptedLocked(op);
      return ResultLocked(op);
    });
  }

  // ---- IScriptedControl ----
  void Reset() override {
    // Stopped before the lock is taken, since StopNotifier locks too, and before the answers are
    // replaced, so a scripted waitsForItself still applies to this stop. `generation_` and
    // `loopsEnded_` are not reset: a detached loop must never see its own number come round again.
    StopNotifier();
    std::lock_guard lock(mu_);
    answers_ = Answers();
    calls_.clear();
    msgSinks_.clear();
    stateSinks_.clear();
    continuousCount_ = 0;
  }
  void SetResult(Op op, bool result) override {
    // kCount is the size of the arrays, so it and anything above would index past their end.
    if (op >= Op::kCount) return;
    std::lock_guard lock(mu_);
    answers_.result[static_cast<size_t>(op)] = result;
    // These five operations return the result inside their own answer, so it is kept in step. The
    // later call wins: SetResult(GetMsgList, false) followed by SetList with a result of true
    // makes GetMsgList return true.
    if (op == Op::GetUnreadMsgCount) answers_.unread.result = result;
    if (op == Op::GetADPicture) answers_.picture.result = result;
    if (op == Op::ServiceAddLocalMsg) answers_.addLocal.result = result;
    if (op == Op::GetMsgList) answers_.msgList.result = result;
    if (op == Op::GetLatestMsgList) answers_.latestList.result = result;
  }
  void SetIntResult(Op op, int32_t result) override {
    // Only the two operations that answer a number are affected; another op is ignored.
    std::lock_guard lock(mu_);
    if (op == Op::SendShortMsg) answers_.sendShortMsg = result;
    if (op == Op::ModifyMsgState) answers_.modifyMsgState = result;
  }
  void SetList(Op op, const ListAnswer& answer) override {
    // Replaces the whole answer, its result included; an op other than the two lists changes
    // nothing.
    std::lock_guard lock(mu_);
    if (op == Op::GetMsgList) answers_.msgList = answer;
    if (op == Op::GetLatestMsgList) answers_.latestList = answer;
  }
  void SetUnreadCount(const CountAnswer& answer) override {
    std::lock_guard lock(mu_);
    answers_.unread = answer;
  }
  void SetPicture(const PictureAnswer& answer) override {
    std::lock_guard lock(mu_);
    answers_.picture = answer;
  }
  void SetAddLocal(const AddLocalAnswer& answer) override {
    std::lock_guard lock(mu_);
    answers_.addLocal = answer;
  }
  void SetNullService(bool nullService) override {
    std::lock_guard lock(mu_);
    answers_.nullService = nullService;
  }
  void SetThrows(Op op, bool throws) override {
    if (op >= Op::kCount) return;
    std::lock_guard lock(mu_);
    answers_.throws[static_cast<size_t>(op)] = throws;
  }
  void SetWaitsForItself(bool waits) override {
    std::lock_guard lock(mu_);
    answers_.waitsForItself = waits;
  }
  std::vector<Call> Calls() override {
    // A copy is returned because later calls may reallocate the vector once the lock is gone.
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Call> CallsOf(Op op) override {
    std::lock_guard lock(mu_);
    std::vector<Call> out;
    for (const Call& call : calls_)
      if (call.op == op) out.push_back(call);
    return out;
  }
  int32_t CountOf(Op op) override {
    std::lock_guard lock(mu_);
    return static_cast<int32_t>(
        std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
  }
  void ClearCalls() override {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  std::vector<IContentMsgNotify*> MsgSinks() override {
    std::lock_guard lock(mu_);
    return msgSinks_;
  }
  std::vector<IContentMsgNotify*> StateSinks() override {
    std::lock_guard lock(mu_);
    return stateSinks_;
  }

  // Blocks until the notification thread has delivered, or until StopNotifier answers the job
  // undelivered.
  FireResult Fire(const Notification& notification) override {
    std::unique_lock lock(mu_);
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
      // Asked from inside a delivery: deliver right here rather than wait for ourselves.
      auto targets = TargetsLocked(notification);
      // Released before the sinks run, since a sink may call back into the center and lock the
      // mutex again.
      lock.unlock();
      return Deliver(notification, targets);
    }
    auto job = std::make_shared<Job>();
    job->notification = notification;
    // The worker starts at most once per stop. A new one blocks on the mutex until the wait below
    // releases it, by which time the job is queued.
    EnsureWorkerLocked();
    queue_.push_back(job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job->done; });
    return job->result;
  }
  void StartContinuous(const Notification& notification) override {
    std::lock_guard lock(mu_);
    // The loop holds its own reference while delivering, so replacing or resetting this pointer
    // does not free a notification in use.
    continuous_ = std::make_shared<const Notification>(notification);
    continuousCount_ = 0;
    EnsureWorkerLocked();
    wake_.notify_all();
  }
  int64_t StopContinuous() override {
    std::unique_lock lock(mu_);
    // Cleared before the wait, so the loop cannot begin another round after the one in flight.
    continuous_.reset();
    // A delivery in flight finishes before this returns, so the count is final.
    done_.wait(lock, [&] { return !continuousInFlight_; });
    // Wakes WaitContinuous, whose condition also depends on `continuous_`; with no delivery in
    // flight nobody else would signal it.
    done_.notify_all();
    return continuousCount_;
  }
  int64_t WaitContinuous(int64_t atLeast) override {
    std::unique_lock lock(mu_);
    // Also ends when the continuous delivery stops, so the count may be lower than asked: waiting
    // for 100 when it stops at 40 returns 40.
    done_.wait(lock, [&] { return continuousCount_ >= atLeast || !continuous_; });
    return continuousCount_;
  }

 private:
  bool Registration(Op op, IContentMsgNotify* sink) {
    return Guarded(false, [&] {
      Call call = NewCall(op);
      call.sink = sink;
      // A unique_lock, because the wait below must release the mutex for the delivery to finish.
      std::unique_lock lock(mu_);
      RecordLocked(std::move(call));
      // The count includes a delivery that is itself making this call, so with waitsForItself set
      // a sink withdrawing from inside its own callback waits for itself.
      if (op == Op::RemoveMsgNotify && answers_.waitsForItself) {
        // A sink withdrawn is called no more: wait for the delivery in progress, wherever it runs.
        done_.wait(lock, [&] { return deliveriesInFlight_ == 0; });
      }
      // A sink registered twice is listed once and so called once per notification.
      auto add = [sink](std::vector<IContentMsgNotify*>& list) {
        if (std::find(list.begin(), list.end(), sink) == list.end()) list.push_back(sink);
      };
      auto remove = [sink](std::vector<IContentMsgNotify*>& list) {
        list.erase(std::remove(list.begin(), list.end(), sink), list.end());
      };
      // A null sink is recorded as a call but never listed, so deliveries need no null check for
      // listed sinks.
      if (sink != nullptr) {
        if (op == Op::RegisterMsgNotify) add(msgSinks_);
        if (op == Op::RegisterStateNotify) add(stateSinks_);
        // One withdrawal covers both lists, whichever the sink was registered in.
        if (op == Op::RemoveMsgNotify) {
          remove(msgSinks_);
          remove(stateSinks_);
        }
      }
      // The lists have changed by now: a scripted false or throw does not undo the registration or
      // removal.
      ThrowIfScriptedLocked(op);
      return ResultLocked(op);
    });
  }

  // Returns a copy taken under the mutex, so sinks may register or withdraw during the delivery
  // without disturbing the loop over the targets. A sink named in the notification is used alone,
  // registered or not; otherwise new content goes to the message sinks and other kinds to the
  // state sinks.
  std::vector<IContentMsgNotify*> TargetsLocked(const Notification& n) const {
    if (n.sink != nullptr) return {n.sink};
    return n.kind == Notify::NewContent ? msgSinks_ : stateSinks_;
  }

  // Uses only its arguments and so runs without the mutex. With several sinks `answer` is that of
  // the last one; with none, `delivered` is still true and `sinks` stays 0.
  static FireResult Deliver(const Notification& n, const std::vector<IContentMsgNotify*>& targets) {
    FireResult result;
    result.delivered = true;
    // These pointers refer into `n`, which the callers keep alive until the delivery returns.
    const char16_t* account = n.accountNull ? nullptr : n.account.c_str();
    const char16_t* taxpayer = n.taxpayerNoNull ? nullptr : n.taxpayerNo.c_str();
    const char16_t* bizCode = n.bizCodeNull ? nullptr : n.bizCode.c_str();
    const char16_t* text = n.textNull ? nullptr : n.text.c_str();
    // The array stays ours; the sink only reads it.
    MsgRecordArray array{const_cast<MsgRecord*>(n.records.data()),
                         static_cast<int32_t>(n.records.size()),
                         static_cast<int32_t>(n.records.size())};
    for (IContentMsgNotify* sink : targets) {
      switch (n.kind) {
        case Notify::NewContent:
          result.answer =
              sink->OnNewContentArrived(account, taxpayer, n.nullArray ? nullptr : &array);
          break;
        case Notify::StateChanged:
          result.answer = sink->OnMsgStateChanged(n.id, bizCode, n.state, n.stateType);
          break;
        case Notify::Aux:
          sink->OnAuxNotify(n.auxValue);
          // OnAuxNotify's return is not used, so a completed call counts as true.
          result.answer = true;
          break;
        case Notify::StateText:
          result.answer = sink->OnStateTextNotify(text);
          break;
      }
      ++result.sinks;
    }
    return result;
  }

  void EnsureWorkerLocked() {
    if (worker_.joinable()) return;
    // Each thread gets its own number, and StopNotifier raises the counter to end it: worker 1
    // stops at 2 and the next worker is 3, so a detached loop 1 still sees a different number.
    const uint64_t generation = ++generation_;
    worker_ = std::thread([this, generation] { Loop(generation); });
  }

  // Holds the mutex except while waiting or delivering.
  void Loop(uint64_t generation) {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != generation || !queue_.empty() || continuous_; });
      // Checked before the work, so a stop wins over a continuous notification or jobs queued for
      // a later worker.
      if (generation_ != generation) {
        ++loopsEnded_;
        done_.notify_all();
        return;
      }
      // Queued jobs come before the continuous notification, which would otherwise keep a caller
      // of Fire waiting.
      if (!queue_.empty()) {
        std::shared_ptr<Job> job = queue_.front();
        queue_.pop_front();
        // Targets are chosen here, not when the job was queued, so a sink removed in between is
        // not called.
        auto targets = TargetsLocked(job->notification);
        ++deliveriesInFlight_;
        lock.unlock();
        FireResult result = Deliver(job->notification, targets);
        lock.lock();
        --deliveriesInFlight_;
        // Result first, then `done`, both under the mutex; notify_all because waiters with
        // different conditions share `done_`.
        job->result = result;
        job->done = true;
        done_.notify_all();
        continue;
      }
      // A local reference keeps the notification alive when StopContinuous or a new
      // StartContinuous drops the member during the delivery.
      std::shared_ptr<const Notification> note = continuous_;
      auto targets = TargetsLocked(*note);
      // Two marks for two waiters: StopContinuous watches this flag, RemoveMsgNotify the count of
      // all deliveries.
      continuousInFlight_ = true;
      ++deliveriesInFlight_;
      lock.unlock();
      Deliver(*note, targets);
      // Yields while the mutex is free, giving other threads a chance to take it between rounds.
      std::this_thread::yield();
      lock.lock();
      --deliveriesInFlight_;
      continuousInFlight_ = false;
      ++continuousCount_;
      done_.notify_all();
    }
  }

  // Stops the notification thread; pending deliveries are answered as not delivered. After this
  // returns no sink call is in progress or will start.
  void StopNotifier() {
    std::unique_lock lock(mu_);
    if (!worker_.joinable()) {
      continuous_.reset();
      return;
    }
    // The running loop now holds an outdated number and returns at its next check.
    ++generation_;
    continuous_.reset();
    // Each waiting Fire gets an empty result; without `done` it would wait forever once the queue
    // is cleared.
    for (auto& job : queue_) {
      job->result = FireResult{};
      job->done = true;
    }
    queue_.clear();
    // Moved out so that `worker_` is no longer joinable and EnsureWorkerLocked can start a fresh
    // thread, even while this one is still ending.
    std::thread worker = std::move(worker_);
    // Taken under the lock, before the loop can end: with 2 loops ended so far, the wait below
    // needs 3.
    const uint64_t ended = loopsEnded_ + 1;
    wake_.notify_all();
    done_.notify_all();
    if (worker.get_id() == std::this_thread::get_id()) {
      // Stopped from inside a delivery: the loop ends once it returns. A center that waits for
      // its thread to end waits here for itself.
      worker.detach();
      // Without the flag this returns at once, and the detached loop ends by itself after the
      // current delivery.
      if (answers_.waitsForItself) done_.wait(lock, [&] { return loopsEnded_ >= ended; });
    } else {
      // The loop needs the mutex to see the new generation and return, so joining while holding it
      // would never finish.
      lock.unlock();
      worker.join();
      lock.lock();
    }
    continuousInFlight_ = false;
    done_.notify_all();
  }

  std::mutex mu_;
  Answers answers_;
  std::vector<Call> calls_;
  std::vector<IContentMsgNotify*> msgSinks_;
  std::vector<IContentMsgNotify*> stateSinks_;
  Service service_;

  std::thread worker_;
  // Raised at both start and stop of a worker and never lowered.
  uint64_t generation_ = 0;
  // Signals the notification thread: a new job, a continuous notification or a stop.
  std::condition_variable wake_;
  // Signals callers: a job done, a delivery finished, a continuous run stopped or a loop ended.
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<const Notification> continuous_;
  bool continuousInFlight_ = false;
  int64_t continuousCount_ = 0;
  // A count, not a flag, since a detached loop may still be delivering while a new worker starts.
  int32_t deliveriesInFlight_ = 0;
  uint64_t loopsEnded_ = 0;  // notification threads that ended
};

// Hands the scripted records over in a fresh block, as the contract wants it.
bool FillArray(MsgRecordArray* out, const ListAnswer& answer) {
  // Without an output array there is nothing to hand over, which counts as success.
  if (out == nullptr) return true;
  const size_t count = answer.records.size();
  // Never less than the records need, and a negative scripted capacity counts as 0: 2 records with
  // capacity 5 give a block of 5 with 2 built, with capacity -1 a block of 2.
  const size_t capacity = std::max(count, static_cast<size_t>(std::max(answer.capacity, 0)));
  // No block is made and `out` keeps what the caller put in it.
  if (capacity == 0) return true;
  auto* block = static_cast<MsgRecord*>(std::malloc(capacity * sizeof(MsgRecord)));
  if (block == nullptr) return false;
  // Counts the records constructed so far, so that a copy that throws is rolled back by destroying
  // exactly those before the raw block is freed.
  size_t built = 0;
  try {
    for (; built < count; ++built) new (&block[built]) MsgRecord(answer.records[built]);
  } catch (...) {
    for (size_t i = 0; i < built; ++i) block[i].~MsgRecord();
    std::free(block);
    return false;
  }
  // Written only once every record is built, so a failure leaves `out` unchanged; from here on the
  // receiver owns the block.
  out->records = block;
  out->count = static_cast<int32_t>(count);
  out->capacity = static_cast<int32_t>(capacity);
  return true;
}

bool Service::GetMsgList(const char16_t* params, int32_t* total, MsgRecordArray* out,
                         int32_t reserved) {
  return Guarded(false, [&] {
    Call call = center_.NewCall(Op::GetMsgList, params);
    call.reserved = reserved;
    call.outPresent = total != nullptr;
    // The values on entry are noted before the answer overwrites them, so a test can see what the
    // library passed in.
    call.outIn = total ? *total : 0;
    call.out2Present = out != nullptr;
    if (out) {
      call.arrayRecordsIn = out->records;
      call.arrayCountIn = out->count;
      call.arrayCapacityIn = out->capacity;
    }
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    // A reference into the center's answers, valid because the lock is held until the return.
    const ListAnswer& answer = center_.answers().msgList;
    // Written before the array is filled, so the total is set even when FillArray fails.
    if (total && answer.writeTotal) *total = answer.total;
    if (!FillArray(out, answer)) return false;
    // Thrown after the outputs are written: a test can script a center that hands over records and
    // then fails.
    center_.ThrowIfScriptedLocked(Op::GetMsgList);
    return answer.result;
  });
}

bool Service::GetLatestMsgList(const char16_t* params, MsgRecordArray* out, int32_t reserved) {
  return Guarded(false, [&] {
    Call call = center_.NewCall(Op::GetLatestMsgList, params);
    call.reserved = reserved;
    call.out2Present = out != nullptr;
    if (out) {
      call.arrayRecordsIn = out->records;
      call.arrayCountIn = out->count;
      call.arrayCapacityIn = out->capacity;
    }
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    const ListAnswer& answer = center_.answers().latestList;
    // A failed allocation or copy answers false whatever result was scripted.
    if (!FillArray(out, answer)) return false;
    center_.ThrowIfScriptedLocked(Op::GetLatestMsgList);
    return answer.result;
  });
}

bool Service::GetRemoteData(const char16_t* request, int32_t reserved) {
  return center_.Simple(Op::GetRemoteData, request, reserved);
}

bool Service::GetUnreadMsgCount(const char16_t* params, int32_t* count, int32_t reserved) {
  return Guarded(false, [&] {
    Call call = center_.NewCall(Op::GetUnreadMsgCount, params);
    call.reserved = reserved;
    call.outPresent = count != nullptr;
    call.outIn = count ? *count : 0;
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    const CountAnswer& answer = center_.answers().unread;
    // With writeCount off the caller's value stays as it was, whatever the result says.
    if (count && answer.writeCount) *count = answer.count;
    center_.ThrowIfScriptedLocked(Op::GetUnreadMsgCount);
    return answer.result;
  });
}

bool Service::SetContentRemind(const char16_t* params, int32_t reserved) {
  return center_.Simple(Op::SetContentRemind, params, reserved);
}
bool Service::DeleteContentMsg(const char16_t* params, int32_t reserved) {
  return center_.Simple(Op::DeleteContentMsg, params, reserved);
}
bool Service::DeleteAllMsg(const char16_t* params, int32_t reserved) {
  return center_.Simple(Op::DeleteAllMsg, params, reserved);
}
bool Service::SetNetProxy(const char16_t* params, int32_t reserved) {
  return center_.Simple(Op::SetNetProxy, params, reserved);
}

bool Service::GetADPicture(std::u16string& inout, int32_t reserved) {
  return Guarded(false, [&] {
    // Captures the incoming text before the answer may replace it in the same string.
    Call call = center_.NewCall(Op::GetADPicture, inout.c_str());
    call.reserved = reserved;
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    const PictureAnswer& answer = center_.answers().picture;
    if (answer.replace) inout = answer.answer;
    center_.ThrowIfScriptedLocked(Op::GetADPicture);
    return answer.result;
  });
}

int32_t Service::SendShortMsg(const char16_t* params, int32_t reserved) {
  // An exception that was not scripted gives -1, while the unscripted default answer is 0.
  return Guarded<int32_t>(-1, [&] {
    Call call = center_.NewCall(Op::SendShortMsg, params);
    call.reserved = reserved;
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    center_.ThrowIfScriptedLocked(Op::SendShortMsg);
    return center_.answers().sendShortMsg;
  });
}

bool Service::AddLocalMsg(const char16_t* params, int32_t* id, MsgRecord* record) {
  return Guarded(false, [&] {
    Call call = center_.NewCall(Op::ServiceAddLocalMsg, params);
    call.outPresent = id != nullptr;
    call.outIn = id ? *id : 0;
    call.out2Present = record != nullptr;
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    const AddLocalAnswer& answer = center_.answers().addLocal;
    // The id and the record are written independently, each only if scripted and if the caller
    // passed a place for it.
    if (id && answer.writeId) *id = answer.id;
    if (record && answer.writeRecord) *record = answer.record;
    center_.ThrowIfScriptedLocked(Op::ServiceAddLocalMsg);
    return answer.result;
  });
}

int32_t Service::ModifyMsgState(const char16_t* account, const char16_t* empty,
                                const char16_t* params) {
  return Guarded<int32_t>(-1, [&] {
    // The parameter text goes into the call's main text; the first two arguments have fields of
    // their own, each with a null mark.
    Call call = center_.NewCall(Op::ModifyMsgState, params);
    call.account = Copy(account);
    call.accountNull = account == nullptr;
    call.extra = Copy(empty);
    call.extraNull = empty == nullptr;
    std::lock_guard lock(center_.mu());
    center_.RecordLocked(std::move(call));
    center_.ThrowIfScriptedLocked(Op::ModifyMsgState);
    return center_.answers().modifyMsgState;
  });
}

// Never destroyed: the module is never unloaded, and a notification thread still running at process
// exit must not meet a destroyed object.
Center& TheCenter() {
  // Built on first use; concurrent first calls still construct it once.
  static Center* const center = new Center();
  return *center;
}

}  // namespace

IMsgCenter* Factory(const char16_t* folder, bool returnNull) {
  return TheCenter().Factory(folder, returnNull);
}
int32_t ReleaseAll() { return TheCenter().Release(); }
// Converts to the IScriptedControl base, whose address may differ from the IMsgCenter pointer
// Factory returns for the same object; the two must not be cast into each other blindly.
IScriptedControl* Control() { return &TheCenter(); }

}  // namespace qv::scripted
