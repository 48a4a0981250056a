// Registration of the host's callbacks and the end of the adapter.
#include "core/adapter.h"
#include "core/in_callback.h"
#include "frame/frame.h"
#include "frame/trace.h"

using namespace qv;

extern "C" QV_API void QV_CALL RegisterNewMsgCallBack(NewMsgCallBack callback) {
  TracedVoid(u"RegisterNewMsgCallBack", {TraceGiven(u"callback", callback != nullptr)}, [&] {
    if (callback == nullptr) return;
    CQuenvar::Instance()->RegisterNewMsgCallBack(callback);
  });
}

extern "C" QV_API void QV_CALL RegisterStateCallBack(StateCallBack callback) {
  TracedVoid(u"RegisterStateCallBack", {TraceGiven(u"callback", callback != nullptr)}, [&] {
    if (callback == nullptr) return;
    CQuenvar::Instance()->RegisterStateCallBack(callback);
  });
}

extern "C" QV_API void QV_CALL RemoveMsgCallBack(void) {
  TracedVoid(u"RemoveMsgCallBack", {}, [] {
    if (HandledInsideCallback(false)) return;
    CQuenvar::Instance()->RemoveMsgNotify();
  });
}

extern "C" QV_API void QV_CALL Release(void) {
  TracedVoid(u"Release", {}, [] {
    if (HandledInsideCallback(true)) return;
    CQuenvar::Destroy();
  });
}
