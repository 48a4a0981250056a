// The message of realistic size the benchmarks and qv_list_split time: a title of CJK and ASCII
// text, 19-character dates, a 60-character appointment, short codes, a numeric origin.
#pragma once

#include <cstdint>
#include <string>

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
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace qvbench
