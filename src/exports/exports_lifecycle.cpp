// Registration of the host's callbacks and the end of the adapter.
#include "core/adapter.h"
#include "frame/frame.h"
#include "frame/trace.h"

using namespace qv;

extern "C" QV_API void QV_CALL RegisterNewMsgCallBack(NewMsgCallBack callback) {
  TracedVoid(u"RegisterNewMsgCallBack", {TraceGiven(u"callback", callback != nullptr)}, [&] {
    if (callback == nullptr) return;
    CQuenvar* adapter = CQuenvar::Instance();
    adapter->sink.newMsgCallBack.store(callback, std::memory_order_release);
    // Registered once per adapter, even after RemoveMsgCallBack.
    if (!adapter->sinkRegistered.exchange(true) && adapter->center != nullptr) {
      CallCenter(false, [&] { return adapter->center->RegisterMsgNotify(&adapter->sink); });
    }
  });
}

extern "C" QV_API void QV_CALL RegisterStateCallBack(StateCallBack callback) {
  TracedVoid(u"RegisterStateCallBack", {TraceGiven(u"callback", callback != nullptr)}, [&] {
    if (callback == nullptr) return;
    CQuenvar* adapter = CQuenvar::Instance();
    adapter->sink.stateCallBack.store(callback, std::memory_order_release);
    if (adapter->center != nullptr) {
      CallCenter(false, [&] { return adapter->center->RegisterStateNotify(&adapter->sink); });
    }
  });
}

extern "C" QV_API void QV_CALL RemoveMsgCallBack(void) {
  TracedVoid(u"RemoveMsgCallBack", {}, [] {
    CQuenvar* adapter = CQuenvar::Instance();
    if (adapter->center != nullptr) {
      CallCenter(false, [&] { return adapter->center->RemoveMsgNotify(&adapter->sink); });
    }
  });
}

extern "C" QV_API void QV_CALL Release(void) {
  TracedVoid(u"Release", {}, [] { CQuenvar::Destroy(); });
}
