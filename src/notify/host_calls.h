// Where this thread stands in the library's calls of the host's callbacks. Release and
// RemoveMsgCallBack cannot be carried out on the spot inside a callback: the adapter that is
// calling the host would end under it, and the center may wait in ReleaseCenter or RemoveMsgNotify
// for the very thread that asks. Inside a callback that one of the library's exports makes on the
// caller's thread they are noted here and done when that export returns; inside a notification of
// the center (the center's frames are below ours on this thread) they cannot be done on this
// thread at all.
#pragma once

#include <cstdint>

namespace qv {

// What a callback asked for that waits until the export that made the callback returns.
struct DeferredRequests {
  bool removeMsgCallBack = false;
  bool release = false;
};

enum class CallbackSite {
  kNone,                // no callback of the library is running on this thread
  kInsideExport,        // the outermost call on this thread is one of the library's exports
  kInsideNotification,  // the outermost is a notification of the center
};

// Held around every call of a host callback.
class HostCallScope {
 public:
  HostCallScope() noexcept;
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
};

// Held by an export that calls the host on the caller's thread (AddLocalMsg, ModifyMsgState).
// Finish() of the outermost one hands over what callbacks asked for meanwhile.
class HostCallingExport {
 public:
  HostCallingExport() noexcept;
  ~HostCallingExport();
  HostCallingExport(const HostCallingExport&) = delete;
  HostCallingExport& operator=(const HostCallingExport&) = delete;

  // Leaves the scope early; the requests to carry out now (none unless this was the outermost).
  DeferredRequests Finish() noexcept;

 private:
  bool open_ = true;
};

CallbackSite CurrentCallbackSite() noexcept;
// Notes a request for the end of the outermost export (only for kInsideExport).
void DeferRequest(bool release) noexcept;

}  // namespace qv
