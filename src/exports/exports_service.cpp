// Service requests passed through to the center.
#include "exports/exported.h"
#include "frame/frame.h"
#include "utility/log.h"

using namespace qv;

extern "C" QV_API int32_t QV_CALL GetADPicture(const char* params, char* buffer) {
  return Exported(u"GetADPicture", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    QV_LOG(u"GetADPicture", u"请求参数%s", wide);
                    if (!HasNonEmpty(wide, u"softcode") || !HasNonEmpty(wide, u"personAccount") ||
                        !HasNonEmpty(wide, u"token") || !HasNonEmpty(wide, u"origin")) {
                      return QV_REJECTED;
                    }
                    // The string now holds the answer.
                    if (!frame.Adapter().GetADPicture(wide)) return QV_CENTER_FAILED;
                    return CopyResult(wide, buffer, kResultBufferSize);
                  });
}

extern "C" QV_API int32_t QV_CALL SendShortMsg(const char* params) {
  return Exported(u"SendShortMsg", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    if (!HasNonEmpty(wide, u"mobile") || !HasNonEmpty(wide, u"content") ||
                        !HasNonEmpty(wide, u"token") || !HasNonEmpty(wide, u"object")) {
                      return QV_REJECTED;
                    }
                    return frame.Adapter().SendShortMsg(wide);
                  });
}

extern "C" QV_API void QV_CALL SetNetProxy(const char* params) {
  ExportedVoid(u"SetNetProxy", {TraceText(u"params", params)}, [&](ExportFrame& frame) {
    frame.Adapter().SetNetProxy(platform::NarrowToWide(params));
  });
}
