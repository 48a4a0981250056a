// TriggerGetData: the center's refresh, then the remote refresh with the area code.
#include "exports/exported.h"
#include "frame/frame.h"
#include "utility/log.h"

using namespace qv;

extern "C" QV_API void QV_CALL TriggerGetData(const char* params) {
  ExportedVoid(u"TriggerGetData", {TraceText(u"params", params)}, [&](ExportFrame& frame) {
    std::u16string wide = platform::NarrowToWide(params);
    QV_LOG(u"TriggerGetData", u"%s", wide);
    frame.Adapter().TriggerGetData(wide);
  });
}
