// Message records as the center hands them over: a fresh record's values, independent copies, and
// the release of a record array the library received, whatever its count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "messages/records.h"

namespace {

TEST(MsgRecord, InitialisedRecordHasExtraNum2One) {
  MsgRecord r;
  r.ID = 5;
  r.isRead = 1;
  r.title = u"x";
  qv::InitRecord(r);
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(r.extraNum1, 0);
  EXPECT_EQ(r.isHandle, 0);
  EXPECT_EQ(r.isRead, 0);
  EXPECT_EQ(r.extraNum2, 1);
  EXPECT_TRUE(r.title.empty());
  EXPECT_TRUE(r.appointment.empty());
}

TEST(MsgRecord, CopyIsIndependent) {
  MsgRecord original;
  original.title = std::u16string(100, u't');  // beyond the small-string buffer
  {
    MsgRecord copy = original;
    copy.title[0] = u'x';
  }
  EXPECT_EQ(original.title, std::u16string(100, u't'));
}

MsgRecordArray MakeArray(int32_t capacity, int32_t count) {
  auto* block = static_cast<MsgRecord*>(std::malloc(capacity * sizeof(MsgRecord)));
  for (int32_t i = 0; i < count; ++i) {
    new (&block[i]) MsgRecord();
    block[i].title = std::u16string(64, u'a');
  }
  return MsgRecordArray{block, count, capacity};
}

// Leaks show under LSan/valgrind; the array must end empty either way.
TEST(MsgRecordArray, ClearReleasesRecordsAndBlock) {
  for (auto [capacity, count] : {std::pair{4, 3}, std::pair{4, 0}, std::pair{1, 1}}) {
    MsgRecordArray array = MakeArray(capacity, count);
    qv::ClearRecordArray(array);
    EXPECT_EQ(array.records, nullptr);
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.capacity, 0);
  }
  MsgRecordArray empty{nullptr, 0, 0};
  qv::ClearRecordArray(empty);
  EXPECT_EQ(empty.records, nullptr);
}

}  // namespace
