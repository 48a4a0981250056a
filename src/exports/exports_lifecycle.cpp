// Registration of the host's callbacks and the end of the adapter.
#include "exports/exported.h"
#include "frame/frame.h"

using namespace qv;

extern "C" QV_API void QV_CALL RegisterNewMsgCallBack(NewMsgCallBack callback) {
  ExportedVoid(u"RegisterNewMsgCallBack", {TraceGiven(u"callback", callback != nullptr)},
               [&](ExportFrame& frame) {
                 if (callback == nullptr) return;
                 frame.Adapter().RegisterNewMsgCallBack(callback);
               });
}

extern "C" QV_API void QV_CALL RegisterStateCallBack(StateCallBack callback) {
  ExportedVoid(u"RegisterStateCallBack", {TraceGiven(u"callback", callback != nullptr)},
               [&](ExportFrame& frame) {
                 if (callback == nullptr) return;
                 frame.Adapter().RegisterStateCallBack(callback);
               });
}

extern "C" QV_API void QV_CALL RemoveMsgCallBack(void) {
  ExportedVoid(u"RemoveMsgCallBack", {}, [&](ExportFrame& frame) {
    if (frame.HandledInsideHostCall(ExportFrame::Request::kRemoveMsgCallBack)) return;
    frame.Adapter().RemoveMsgNotify();
  });
}

extern "C" QV_API void QV_CALL Release(void) {
  ExportedVoid(u"Release", {}, [&](ExportFrame& frame) {
    if (frame.HandledInsideHostCall(ExportFrame::Request::kRelease)) return;
    CQuenvar::Destroy();
  });
}
