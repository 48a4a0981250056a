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
  if (area.empty()) {
    area = GetAreaCode();
    request += request.back() == u';' ? u"areaCode=" : u";areaCode=";
    request += area;
    request += u';';
  }
  std::u16string division = GetParamValue(request, u"divisionCode");
  // Both values come from host text and may carry a token pair of their own.
  CLog::Instance()->LogEx(1, u"CQuenvar::GetRemoteData", __LINE__, u"areacode=%s,division=%s",
                          MaskTokens(area), MaskTokens(division));
  if (IMsgService* service = Service()) {
    CallCenter(false, [&] { return service->GetRemoteData(request.c_str(), 0); });
  }
}

}  // namespace qv
