// Release and RemoveMsgCallBack inside a host callback: deferred to the end of the export that
// made the callback, or refused on the center's notification thread.
#include "core/in_callback.h"

#include "core/adapter.h"
#include "utility/log.h"

namespace qv {

CallingHostScope::~CallingHostScope() {
  const DeferredRequests due = scope_.Finish();
  try {
    if (due.removeMsgCallBack) CQuenvar::Instance()->RemoveMsgNotify();
    if (due.release) CQuenvar::Destroy();
  } catch (...) {
    // Nothing is thrown here today (the center calls are guarded); a destructor must not let it.
  }
}

bool HandledInsideCallback(bool release) {
  switch (CurrentCallbackSite()) {
    case CallbackSite::kNone:
      return false;
    case CallbackSite::kInsideExport:
      if (release) {
        // From here on no host callback starts; the adapter ends when the export returns.
        CQuenvar* adapter = CQuenvar::Instance();
        adapter->sink.newMsgCallBack.store(nullptr, std::memory_order_release);
        adapter->sink.stateCallBack.store(nullptr, std::memory_order_release);
      }
      DeferRequest(release);
      return true;
    case CallbackSite::kInsideNotification:
      // The center may wait in ReleaseCenter or RemoveMsgNotify for this very thread.
      QV_LOG(release ? u"Release" : u"RemoveMsgCallBack", u"%s",
             u"ignored: called inside a notification of the center");
      return true;
  }
  return false;
}

}  // namespace qv
