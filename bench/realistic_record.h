// The messages the benchmarks and qv_list_split time: the realistic one (a title of CJK and ASCII
// text, 19-character dates, a 60-character appointment, short codes, a numeric origin), and a
// CJK-heavy one whose title and appointment are at least 90 % CJK with an emoji, a Latin-1
// letter, a quote, a backslash and a control character placed differently from record to record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messages/json_text.h"
#include "quenvar/center.h"

namespace qvbench {

inline std::u16string Number(int32_t n) {
  std::u16string out;
  qv::json::AppendInt(out, n);
  return out;
}

// g++ 12 warns falsely (-Wrestrict) about assigning short literals to these strings once inlined
// (its bug 105329), hence the pragma.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
inline MsgRecord Realistic(int32_t i) {
  MsgRecord r;
  r.ID = 100000 + i;
  r.extraNum1 = i;
  r.bizCode = u"GS-1001";
  r.title = u"关于2024年度个人所得税综合所得汇算清缴的通知 No.";
  r.title += Number(i);
  r.bizName = u"税务通知";
  r.isHandle = 0;
  r.isRead = i % 2;
  r.publishDate = u"2024-05-01 09:30:00";
  r.validStartDate = u"2024-05-01 00:00:00";
  r.validEndDate = u"2024-06-30 23:59:59";
  r.origin = u"1";
  r.level = u"2";
  r.dataType = u"1";
  r.appointment = u"请于2024-06-30前登录电子税务局完成申报 Please file it before the end of June";
  r.appointment.resize(60);
  return r;
}

// `units` units of CJK text with two of five other characters in it (an emoji, a Latin-1 letter,
// a quote, a backslash, the control character `control`), which ones and where moving with `i`:
// at least 90 % of the units stay CJK, and the others fall at every offset of a block.
inline std::u16string CjkText(int32_t i, size_t units, std::u16string_view cjk, char16_t control) {
  std::u16string s;
  const auto n = static_cast<size_t>(i);
  while (s.size() < units) s.push_back(cjk[(n + s.size()) % cjk.size()]);
  for (size_t k = 0; k < 2; ++k) {
    const size_t at = (n * 7 + k * (units / 2)) % (units - 1);
    switch ((n + 2 * k) % 5) {
      case 0:
        s.replace(at, 2, u"\U0001F4E8");
        break;
      case 1:
        s[at] = u'\u00e9';
        break;
      case 2:
        s[at] = u'"';
        break;
      case 3:
        s[at] = u'\\';
        break;
      default:
        s[at] = control;
    }
  }
  return s;
}

// A title of 30 units and an appointment of 32, so that a page of 2,107 such entries still fits
// the host's buffer as UTF-8.
inline MsgRecord CjkHeavy(int32_t i) {
  MsgRecord r = Realistic(i);
  r.title = CjkText(
      i, 30, u"关于年度个人所得税综合所得汇算清缴的通知请纳税人在规定期限内办理申报逾期将依法处理",
      u'\n');
  r.appointment = CjkText(
      i + 3, 32,
      u"请于六月底前登录电子税务局完成申报并核对收入与扣除信息如有疑问请联系主管税务机关", u'\t');
  return r;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace qvbench
