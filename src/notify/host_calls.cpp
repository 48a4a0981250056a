// Per-thread bookkeeping of the host callbacks in progress; see host_calls.h.
#include "notify/host_calls.h"

namespace qv {

namespace {

struct ThreadCalls {
  int32_t exports = 0;      // HostCallingExport scopes open on this thread
  int32_t callbacks = 0;    // host callbacks running on this thread
  bool fromCenter = false;  // the outermost callback came with no export of ours below it
  DeferredRequests deferred;
};

ThreadCalls& ThisThread() noexcept {
  thread_local ThreadCalls calls;  // trivially destructible: nothing to run at thread exit
  return calls;
}

}  // namespace

HostCallScope::HostCallScope() noexcept {
  ThreadCalls& t = ThisThread();
  if (t.callbacks++ == 0) t.fromCenter = t.exports == 0;
}

HostCallScope::~HostCallScope() { --ThisThread().callbacks; }

HostCallingExport::HostCallingExport() noexcept { ++ThisThread().exports; }

HostCallingExport::~HostCallingExport() {
  if (open_) Finish();
}

DeferredRequests HostCallingExport::Finish() noexcept {
  if (!open_) return {};
  open_ = false;
  ThreadCalls& t = ThisThread();
  if (--t.exports > 0 || t.callbacks > 0) return {};
  DeferredRequests due = t.deferred;
  t.deferred = {};
  return due;
}

CallbackSite CurrentCallbackSite() noexcept {
  const ThreadCalls& t = ThisThread();
  if (t.callbacks == 0) return CallbackSite::kNone;
  return t.fromCenter ? CallbackSite::kInsideNotification : CallbackSite::kInsideExport;
}

void DeferRequest(bool release) noexcept {
  DeferredRequests& d = ThisThread().deferred;
  if (release) {
    d.release = true;
  } else if (!d.release) {
    d.removeMsgCallBack = true;  // after a Release the adapter that would be asked is gone
  }
}

}  // namespace qv
