// Registration of the host's callbacks and the end of the adapter.
#include "core/adapter.h"
#include "core/frame.h"

using namespace qv;

extern "C" QV_API void QV_CALL RegisterNewMsgCallBack(NewMsgCallBack callback) {
  if (callback == nullptr) return;
  GuardedVoid([&] {
    CQuenvar* adapter = CQuenvar::Instance();
    adapter->sink.newMsgCallBack.store(callback, std::memory_order_release);
    // Registered once per adapter, even after RemoveMsgCallBack.
    if (!adapter->sinkRegistered.exchange(true) && adapter->center != nullptr) {
      CallCenter(false, [&] { return adapter->center->RegisterMsgNotify(&adapter->sink); });
    }
  });
}

extern "C" QV_API void QV_CALL RegisterStateCallBack(StateCallBack callback) {
  if (callback == nullptr) return;
  GuardedVoid([&] {
    CQuenvar* adapter = CQuenvar::Instance();
    adapter->sink.stateCallBack.store(callback, std::memory_order_release);
    if (adapter->center != nullptr) {
      CallCenter(false, [&] { return adapter->center->RegisterStateNotify(&adapter->sink); });
    }
  });
}

extern "C" QV_API void QV_CALL RemoveMsgCallBack(void) {
  GuardedVoid([] {
    CQuenvar* adapter = CQuenvar::Instance();
    if (adapter->center != nullptr) {
      CallCenter(false, [&] { return adapter->center->RemoveMsgNotify(&adapter->sink); });
    }
  });
}

extern "C" QV_API void QV_CALL Release(void) {
  GuardedVoid([] { CQuenvar::Destroy(); });
}

#if !defined(_WIN32)
// Test seam of the native build only: replaces the system common folder ("OrvCommon.ini" lives
// there) so tests need no system folder. Not part of the host API; the DLL does not export it.
extern "C" QV_API void QV_CALL QuenvarTest_SetCommonFolder(const char16_t* folder) {
  GuardedVoid([&] { platform::SetSystemCommonFolderForTesting(folder ? folder : u""); });
}
#endif
