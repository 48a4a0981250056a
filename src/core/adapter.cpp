#include "core/adapter.h"

#include "config/area_code.h"
#include "config/diff_sync.h"
#include "services/log.h"
#include "services/paths.h"

namespace qv {

namespace {
Mutex gProcessMutex;  // constructed when the library is loaded, before any export runs
}

Mutex& ProcessMutex() { return gProcessMutex; }

CQuenvar::CQuenvar() {
  std::u16string folder = GetDllPath(u"Quenvar.dll");
  std::u16string area = GetAreaCode();
  if (!area.empty()) SyncDiffFiles(area);
  LoadedCenter loaded = LoadCenter(folder);
  centerModule = std::move(loaded.module);
  center = loaded.center;
  // Without this line every export just answers 2 and nobody can tell why. Each adapter tries
  // the load once, so this is written once per adapter.
  if (center == nullptr) {
    CLog::Instance()->LogEx(1, u"CQuenvar::CQuenvar", __LINE__, u"cannot load the center %s: %s",
                            loaded.path, loaded.failure);
  }
}

CQuenvar::~CQuenvar() = default;

bool CQuenvar::Teardown() { return !centerModule || centerModule->ReleaseCenter(); }

void CQuenvar::Keep(CQuenvar* adapter) {
  adapter->sink.newMsgCallBack.store(nullptr, std::memory_order_release);
  adapter->sink.stateCallBack.store(nullptr, std::memory_order_release);
  adapter->nextKept_ = kept_.load(std::memory_order_relaxed);
  while (!kept_.compare_exchange_weak(adapter->nextKept_, adapter, std::memory_order_release,
                                      std::memory_order_relaxed)) {
  }
}

}  // namespace qv
