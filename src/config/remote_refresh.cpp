// The remote refresh: the host's parameters with the area code added when they name none.
#include "config/area_code.h"
#include "core/adapter.h"
#include "core/frame.h"
#include "services/log.h"

namespace qv {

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
  CLog::Instance()->LogEx(1, u"CQuenvar::GetRemoteData", __LINE__, u"areacode=%s,division=%s",
                          FindKey(areaText, u"areaCode").value,
                          FindKey(masked, u"divisionCode").value);
  if (IMsgService* service = Service()) {
    CallCenter(false, [&] { return service->GetRemoteData(request.c_str(), 0); });
  }
}

}  // namespace qv
