// TriggerGetData: the center's refresh, then the remote refresh with the area code.
#include "core/adapter.h"
#include "frame/frame.h"
#include "frame/trace.h"
#include "utility/log.h"

using namespace qv;

extern "C" QV_API void QV_CALL TriggerGetData(const char* params) {
  TracedVoid(u"TriggerGetData", {TraceText(u"params", params)}, [&] {
    std::u16string wide = platform::NarrowToWide(params);
    QV_LOG(u"TriggerGetData", u"%s", wide);
    CQuenvar::Instance()->TriggerGetData(wide);
  });
}
