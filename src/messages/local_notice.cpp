// The notice text of a local insertion.
#include "messages/local_notice.h"

#include "messages/json_text.h"

namespace qv {

std::u16string BuildLocalNotice(const std::u16string& params, const std::u16string& idText) {
  std::u16string notice;
  notice.reserve(params.size() + idText.size() + 2);
  notice.append(json::UpToZero(params));
  notice.push_back(u';');
  notice.append(idText);
  notice.push_back(u';');
  static constexpr std::u16string_view kFrom = u"bizType";
  static constexpr std::u16string_view kTo = u"bizCode";
  // The whole notice is searched, values as well as keys. With no zero unit in the parameters,
  // "bizType=3" and "msgID=12" give "bizCode=3;msgID=12;".
  for (size_t at = notice.find(kFrom); at != std::u16string::npos;
       at = notice.find(kFrom, at + kTo.size())) {
    notice.replace(at, kFrom.size(), kTo);
  }
  return notice;
}

}  // namespace qv
