// The four query exports: convert, check the keys in order, one center call, answer.
#include "exports/exported.h"
#include "frame/frame.h"
#include "messages/list_render.h"
#include "utility/log.h"

using namespace qv;

namespace {

// The document of the records into the host's buffer; with no record the empty text.
int32_t AnswerList(const listdoc::ListPage& page, char* buffer) {
  if (page.records == nullptr) return CopyResult(u"", buffer, kResultBufferSize);
  return listdoc::RenderToHost(page, buffer, kResultBufferSize);
}

}  // namespace

extern "C" QV_API int32_t QV_CALL GetUnreadMsgCount(const char* params, int32_t* count) {
  const TraceArgs traced{TraceText(u"params", params), TraceGiven(u"count", count != nullptr)};
  return Exported(u"GetUnreadMsgCount", traced, [&](ExportFrame& frame) -> int32_t {
    std::u16string wide = platform::NarrowToWide(params);
    QV_LOG(u"GetUnreadMsgCount", u"%s", wide);
    if (!HasKey(wide, u"taxpayerNo") || !HasNonEmpty(wide, u"personAccount") ||
        !HasNonEmpty(wide, u"token")) {
      return QV_REJECTED;
    }
    int32_t unread = 0;
    if (!frame.Adapter().GetUnreadMsgCount(wide, &unread)) return QV_CENTER_FAILED;
    *count = unread;
    return QV_OK;
  });
}

extern "C" QV_API int32_t QV_CALL OpenReader(const char* params) {
  return Exported(u"OpenReader", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    if (!HasNumber(wide, u"msgID") || !HasNonEmpty(wide, u"bizCode"))
                      return QV_REJECTED;
                    return CenterAnswer(frame.Adapter().OpenReader(wide));
                  });
}

extern "C" QV_API int32_t QV_CALL GetLatestMsgList(const char* params, char* buffer) {
  return Exported(u"GetLatestMsgList", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    if (!HasNumber(wide, u";count") || !HasKey(wide, u"taxpayerNo") ||
                        !HasNonEmpty(wide, u"personAccount") || !HasNonEmpty(wide, u"token") ||
                        !HasNonEmpty(wide, u"processType")) {
                      return QV_REJECTED;
                    }
                    RecordArrayGuard list;
                    if (!frame.Adapter().FetchLatestMsgList(wide, list)) return QV_CENTER_FAILED;
                    return AnswerList(listdoc::LatestListPage(*list), buffer);
                  });
}

extern "C" QV_API int32_t QV_CALL GetMsgList(const char* params, char* buffer) {
  return Exported(u"GetMsgList", {TraceText(u"params", params)},
                  [&](ExportFrame& frame) -> int32_t {
                    std::u16string wide = platform::NarrowToWide(params);
                    int32_t pageNo = 0;
                    int32_t pageSize = 0;
                    if (!HasNumber(wide, u"pageNo", &pageNo) ||
                        !HasNumber(wide, u"pageSize", &pageSize) || !HasKey(wide, u"taxpayerNo") ||
                        !HasNonEmpty(wide, u"personAccount") || !HasNonEmpty(wide, u"token")) {
                      return QV_REJECTED;
                    }
                    int32_t total = 0;
                    RecordArrayGuard list;
                    if (!frame.Adapter().FetchMsgList(wide, list, &total)) return QV_CENTER_FAILED;
                    return AnswerList(listdoc::MsgListPage(*list, pageNo, pageSize, total), buffer);
                  });
}
