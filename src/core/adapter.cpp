// The adapter: its construction (folder, area code, sync, center), its end, and the center calls
// behind the refresh and list exports.
#include "core/adapter.h"

#include "config/area_code.h"
#include "config/diff_sync.h"
#include "frame/frame.h"
#include "utility/log.h"
#include "utility/mask.h"
#include "utility/paths.h"

namespace qv {

namespace {
Mutex gProcessMutex;  // constructed when the library is loaded, before any export runs; never
                      // destroyed
}

Mutex& ProcessMutex() { return gProcessMutex; }

CQuenvar& CQuenvar::WithoutCenter() {
  // Static storage, built while the library is loaded (below) and never destroyed: a thread may
  // still answer through it while the process exits.
  alignas(CQuenvar) static unsigned char storage[sizeof(CQuenvar)];
  static CQuenvar* const adapter = new (storage) CQuenvar(NoCenter{});
  return *adapter;
}

namespace {
[[maybe_unused]] CQuenvar& gWithoutCenterAtLoad = CQuenvar::WithoutCenter();
}  // namespace

CQuenvar::CQuenvar() {
  std::u16string folder = LibraryFolder();
  std::u16string area = GetAreaCode();
  if (!area.empty()) SyncDiffFiles(area);
  LoadedCenter loaded = LoadCenter(folder);
  centerModule = std::move(loaded.module);
  center = loaded.center;
  // Without this line every export just answers 2 and nobody can tell why. Each adapter tries
  // the load once, so this is written once per adapter.
  if (center == nullptr) {
    QV_LOG(u"CQuenvar::CQuenvar", u"cannot load the center %s: %s", loaded.path, loaded.failure);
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

void CQuenvar::GetRemoteData(const std::u16string& params) {
  std::u16string request = params;
  if (request.empty()) return;
  std::u16string area = GetParamValue(request, u"areaCode");
  const bool appended = area.empty();
  if (appended) {
    area = GetAreaCode();
    request += request.back() == u';' ? u"areaCode=" : u";areaCode=";
    request += area;
    request += u';';
  }
  // The logged values are read from the masked request: a value read from the real one can start
  // inside a token value, or be one, and no longer hold "token" once cut out. An appended area is
  // read from the appended pair, the last one. The work uses the real area.
  const std::u16string masked = MaskTokens(request);
  std::u16string_view areaText = masked;
  if (appended) {
    const size_t semi = areaText.substr(0, areaText.size() - 1).rfind(u';');
    if (semi != std::u16string_view::npos) areaText.remove_prefix(semi + 1);
  }
  QV_LOG(u"CQuenvar::GetRemoteData", u"areacode=%s,division=%s",
         FindKey(areaText, u"areaCode").value, FindKey(masked, u"divisionCode").value);
  CallService(false, [&](IMsgService& s) { return s.GetRemoteData(request.c_str(), 0); });
}

bool CQuenvar::FetchMsgList(const std::u16string& param, RecordArrayGuard& list, int32_t* total) {
  return CallService(false, [&](IMsgService& s) {
    *total = 0;
    return s.GetMsgList(param.c_str(), total, list.get(), 0);
  });
}

bool CQuenvar::FetchLatestMsgList(const std::u16string& param, RecordArrayGuard& list) {
  return CallService(
      false, [&](IMsgService& s) { return s.GetLatestMsgList(param.c_str(), list.get(), 0); });
}

}  // namespace qv
