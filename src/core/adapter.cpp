#include "core/adapter.h"

#include "config/area_code.h"
#include "config/diff_sync.h"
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
}

CQuenvar::~CQuenvar() {
  if (centerModule) centerModule->ReleaseCenter();
  centerModule.reset();
}

}  // namespace qv
