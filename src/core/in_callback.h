// Release and RemoveMsgCallBack asked for inside a host callback (see notify/host_calls.h).
#pragma once

#include "notify/host_calls.h"

namespace qv {

// Held by the exports that call the host on the caller's thread (AddLocalMsg, ModifyMsgState).
// When the outermost one on this thread ends, what its callbacks asked for is carried out there:
// first RemoveMsgCallBack's withdrawal, then Release.
class CallingHostScope {
 public:
  CallingHostScope() = default;
  ~CallingHostScope();
  CallingHostScope(const CallingHostScope&) = delete;
  CallingHostScope& operator=(const CallingHostScope&) = delete;

 private:
  HostCallingExport scope_;
};

// For the Release (`release`) and RemoveMsgCallBack exports. False outside a callback: do it now.
// Inside a callback of an export on this thread the request waits for the export's end (a
// Release stops the host callbacks at once); inside a notification of the center it is not
// carried out and one log line says so. True in both cases.
bool HandledInsideCallback(bool release);

}  // namespace qv
