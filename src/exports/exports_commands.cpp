// The message commands: local insertion, state change, reminder, deletion.
#include "core/local_msg.h"
#include "exports/exported.h"
#include "frame/frame.h"
#include "utility/log.h"

using namespace qv;

extern "C" QV_API int32_t QV_CALL AddLocalMsg(char* params) {
  return Exported(
      u"AddLocalMsg", {TraceText(u"params", params)}, [&](ExportFrame& frame) -> int32_t {
        if (params == nullptr || params[0] == '\0') return QV_EMPTY_INPUT;
        std::u16string wide = platform::NarrowToWide(params);
        // Both keys are checked before anything is stored, so a rejected call changes nothing.
        KeyLookup taxpayer = FindKey(wide, u"taxpayerNo");
        KeyLookup account = FindKey(wide, u"personAccount");
        if (taxpayer.value.empty() || account.value.empty()) return QV_REJECTED;
        return AddLocalMessage(&frame.Adapter(), wide, account.value, taxpayer.value, params);
      });
}

extern "C" QV_API int32_t QV_CALL ModifyMsgState(const void* /*reserved*/, const char* account,
                                                 const char* params) {
  const TraceArgs traced{TraceText(u"account", account), TraceText(u"params", params)};
  return Exported(u"ModifyMsgState", traced, [&](ExportFrame& frame) -> int32_t {
    std::u16string wideParams = platform::NarrowToWide(params);
    std::u16string wideAccount = platform::NarrowToWide(account);
    QV_LOG(u"ModifyMsgState", u"account=%s,params=%s", wideAccount, wideParams);
    if (wideParams.empty()) {
      QV_LOG(u"ModifyMsgState", u"%s", u"传递的参数不正确");
      return QV_REJECTED;
    }
    return frame.Adapter().ModifyMsgState(wideAccount, wideParams);
  });
}

extern "C" QV_API int32_t QV_CALL SetContentRemind(const char* params) {
  return Exported(u"SetContentRemind", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    if (!HasNonEmpty(wide, u"taxpayerNo") || !HasNonEmpty(wide, u"personAccount") ||
                        !HasNonEmpty(wide, u"token") || !HasNumber(wide, u"msgID") ||
                        !HasNonEmpty(wide, u"needRemind")) {
                      return QV_REJECTED;
                    }
                    return CenterAnswer(frame.Adapter().SetContentRemind(wide));
                  });
}

extern "C" QV_API int32_t QV_CALL DeleteContentMsg(const char* params) {
  return Exported(u"DeleteContentMsg", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    return CenterAnswer(frame.Adapter().DeleteContentMsg(wide));
                  });
}

extern "C" QV_API int32_t QV_CALL DeleteAllMsg(const char* params) {
  return Exported(u"DeleteAllMsg", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    return CenterAnswer(frame.Adapter().DeleteAllMsg(wide));
                  });
}
