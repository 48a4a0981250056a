// The key checks of every export as one table: which parameter texts each export passes on to
// the center (0) and which it rejects before anything is built. The frame's test runs every row;
// the tests of single exports run that export's rows for what else a rejection must not do.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {

// Pairs parameter texts with the code each export is expected to answer, so that tests can replay
// them without restating the rules. The enumerators tag the rows; one static table holds the rows
// of all exports together, and a filter copies out those of a single export, optionally just the
// ones answered 1. Nothing here calls the library: a test maps the tag to the real function
// itself. A new export needs an enumerator as well as rows, because without rows the filter
// returns an empty list.
enum class Export {
  GetMsgList,
  GetLatestMsgList,
  GetUnreadMsgCount,
  OpenReader,
  // An empty taxpayerNo is rejected here, while GetMsgList, GetLatestMsgList and GetUnreadMsgCount
  // accept one as long as the key is present, so rows cannot be carried over between exports
  // unchanged.
  SetContentRemind,
  GetADPicture,
  SendShortMsg,
  AddLocalMsg,
  ModifyMsgState
};

// One row of the table, filled by aggregate initialization, so the order of the fields is the
// order of the values in each row.
struct KeyCheckCase {
  const char* name;
  Export exportFn;
  // Null and empty text stay distinct because both are inputs of their own, as in ReaderNull and
  // ReaderEmptyText. The string is owned, so rows may be joined from pieces at run time.
  std::optional<std::string> params;  // nullopt: an empty pointer
  // The rows use 0, 1 and -1; -1 is expected just from AddLocalMsg, for a null or empty text,
  // while its missing or empty keys give 1.
  int32_t code;  // 0: passed on to the center; otherwise rejected before anything is built
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of KeyCheckCase. A null text prints as <null>, which keeps it apart from an empty one, where
// nothing follows the colon.
inline void PrintTo(const KeyCheckCase& c, std::ostream* os) {
  *os << c.name << ": " << (c.params ? *c.params : "<null>");
}

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. Callers share the one instance and cannot change it.
inline const std::vector<KeyCheckCase>& KeyCheckCases() {
  // Holds no count pair, though the end of personAccount= spells count= as well;
  // LatestOnlyTheAccountHoldsCount expects that not to be enough. The empty taxpayerNo is not a
  // reason for rejection, since LatestCountAfterText passes with it.
  static const char kListRest[] = "taxpayerNo=;personAccount=acc01;token=tk;processType=1;";
  // Valid up to the token, so the outcome of a row depends on the msgID and needRemind appended to
  // it. The closing semicolon must stay, or the appended msgID would run into the token's value.
  static const char kRemindHead[] = "taxpayerNo=911;personAccount=acc01;token=tk;";
  // Numbers are judged by their leading part: msgID=12a passes as 12, whereas abc, a1, 0, -3 and
  // an empty value are rejected. Keys are case-sensitive, so msgid does not count as msgID.
  // Position matters for count: at offset 0 it is rejected, but after x=1; the same count=5;
  // passes. In note=msgID=4;msgID=0; the 4 inside the note is read first, so the row passes
  // despite the later 0.
  static const std::vector<KeyCheckCase> cases = {
      {"ReaderNull", Export::OpenReader, std::nullopt, 1},
      {"ReaderEmptyText", Export::OpenReader, "", 1},
      {"ReaderNumber", Export::OpenReader, "msgID=5;bizCode=B1;", 0},
      {"ReaderZero", Export::OpenReader, "msgID=0;bizCode=B1;", 1},
      {"ReaderNegative", Export::OpenReader, "msgID=-3;bizCode=B1;", 1},
      {"ReaderLetters", Export::OpenReader, "msgID=abc;bizCode=B1;", 1},
      {"ReaderLetterThenDigit", Export::OpenReader, "msgID=a1;bizCode=B1;", 1},
      {"ReaderEmptyNumber", Export::OpenReader, "msgID=;bizCode=B1;", 1},
      {"ReaderDigitsThenLetters", Export::OpenReader, "msgID=12a;bizCode=B1;", 0},
      {"ReaderLeadingSpace", Export::OpenReader, "msgID= 7;bizCode=B1;", 0},
      {"ReaderPlusSign", Export::OpenReader, "msgID=+5;bizCode=B1;", 0},
      {"ReaderOtherCase", Export::OpenReader, "msgid=5;bizCode=B1;", 1},
      {"ReaderColons", Export::OpenReader, "msgID:5;bizCode:B1;", 0},
      {"ReaderLastWithoutSemicolon", Export::OpenReader, "bizCode=B1;msgID=5", 1},
      {"ReaderEmptyBizCode", Export::OpenReader, "msgID=5;bizCode=;", 1},
      // The first occurrence counts, even inside another pair's value.
      {"ReaderNumberInsideEarlierValue", Export::OpenReader, "bizCode=msgID=0;msgID=5;", 1},
      {"ReaderNumberFromEarlierValue", Export::OpenReader, "note=msgID=4;msgID=0;bizCode=B1;", 0},
      {"LatestNull", Export::GetLatestMsgList, std::nullopt, 1},
      {"LatestCountAtTheStart", Export::GetLatestMsgList, std::string("count=5;") + kListRest, 1},
      {"LatestCountFirstWithTaxpayer", Export::GetLatestMsgList,
       "count=5;taxpayerNo=T;personAccount=acc;token=tk;processType=1;", 1},
      {"LatestCountAfterText", Export::GetLatestMsgList, std::string("x=1;count=5;") + kListRest,
       0},
      {"LatestCountAfterTaxpayer", Export::GetLatestMsgList,
       "taxpayerNo=T;count=5;personAccount=acc;token=tk;processType=1;", 0},
      {"LatestCountLast", Export::GetLatestMsgList, std::string(kListRest) + "count=2;", 0},
      {"LatestOnlyTheAccountHoldsCount", Export::GetLatestMsgList, kListRest, 1},
      {"LatestCountZero", Export::GetLatestMsgList, std::string(kListRest) + "count=0;", 1},
      {"LatestCountZeroAfterTaxpayer", Export::GetLatestMsgList,
       "taxpayerNo=T;count=0;personAccount=acc;token=tk;processType=1;", 1},
      {"LatestNoProcessType", Export::GetLatestMsgList,
       "taxpayerNo=T;count=5;personAccount=acc;token=tk;", 1},
      {"LatestEmptyProcessType", Export::GetLatestMsgList,
       "taxpayerNo=T;count=5;personAccount=acc;token=tk;processType=;", 1},
      {"ListNull", Export::GetMsgList, std::nullopt, 1},
      {"ListPageSizeZeroWithoutTaxpayer", Export::GetMsgList,
       "pageNo=1;pageSize=0;personAccount=acc;token=tk;", 1},
      {"ListPageNoZero", Export::GetMsgList,
       "pageNo=0;pageSize=10;taxpayerNo=T;personAccount=acc;token=tk;", 1},
      {"ListNoTaxpayer", Export::GetMsgList, "pageNo=1;pageSize=10;personAccount=acc;token=tk;", 1},
      {"ListEmptyTaxpayerPasses", Export::GetMsgList,
       "pageNo=1;pageSize=10;taxpayerNo=;personAccount=acc;token=tk;", 0},
      {"ListEmptyToken", Export::GetMsgList,
       "pageNo=1;pageSize=10;taxpayerNo=T;personAccount=acc;token=;", 1},
      {"RemindPasses", Export::SetContentRemind, std::string(kRemindHead) + "msgID=3;needRemind=1;",
       0},
      {"RemindEmptyTaxpayer", Export::SetContentRemind,
       "taxpayerNo=;personAccount=acc01;token=tk;msgID=3;needRemind=1;", 1},
      {"RemindLastWithoutSemicolon", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=3;needRemind=1", 1},
      {"RemindNumberWithLetters", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=abc;needRemind=1;", 1},
      {"RemindNeedRemindZeroPasses", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=9;needRemind=0;", 0},
      {"RemindNumberDigitsThenLetter", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=12a;needRemind=1;", 0},
      {"RemindNumberZero", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=0;needRemind=1;", 1},
      {"RemindNumberNegative", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=-3;needRemind=1;", 1},
      {"RemindNumberEmpty", Export::SetContentRemind,
       std::string(kRemindHead) + "msgID=;needRemind=1;", 1},
      {"RemindEmptyToken", Export::SetContentRemind,
       "taxpayerNo=T;personAccount=a;token=;msgID=9;needRemind=1;", 1},
      {"RemindNoAccount", Export::SetContentRemind, "taxpayerNo=T;token=k;msgID=9;needRemind=1;",
       1},
      {"RemindNoNeedRemind", Export::SetContentRemind, std::string(kRemindHead) + "msgID=9;", 1},
      {"UnreadNull", Export::GetUnreadMsgCount, std::nullopt, 1},
      {"UnreadEmptyTaxpayerIsPresent", Export::GetUnreadMsgCount,
       "taxpayerNo=;personAccount=acc01;token=tk;", 0},
      {"UnreadNoTaxpayer", Export::GetUnreadMsgCount, "personAccount=acc01;token=tk;", 1},
      {"UnreadTokenOtherCase", Export::GetUnreadMsgCount,
       "taxpayerNo=;personAccount=acc01;Token=tk;", 1},
      {"UnreadEmptyToken", Export::GetUnreadMsgCount, "taxpayerNo=T;personAccount=acc;token=;", 1},
      {"UnreadTokenWithoutSemicolon", Export::GetUnreadMsgCount,
       "taxpayerNo=T;personAccount=acc;token=tk", 1},
      {"UnreadEmptyAccount", Export::GetUnreadMsgCount, "taxpayerNo=T;personAccount=;token=tk;", 1},
      {"PicturePasses", Export::GetADPicture, "softcode=s;personAccount=a;token=t;origin=1;", 0},
      {"PictureNull", Export::GetADPicture, std::nullopt, 1},
      {"PictureEmptyOrigin", Export::GetADPicture, "softcode=s;personAccount=a;token=t;origin=;",
       1},
      {"PictureNoSoftcode", Export::GetADPicture, "personAccount=a;token=t;origin=1;", 1},
      {"ShortPasses", Export::SendShortMsg, "mobile=1;content=c;token=t;object=o;", 0},
      {"ShortNull", Export::SendShortMsg, std::nullopt, 1},
      {"ShortObjectWithoutSemicolon", Export::SendShortMsg, "mobile=1;content=c;token=t;object=o",
       1},
      {"ShortEmptyContent", Export::SendShortMsg, "mobile=1;content=;token=t;object=o;", 1},
      {"LocalPasses", Export::AddLocalMsg, "taxpayerNo=T1;personAccount=acc;title=x;", 0},
      {"LocalNull", Export::AddLocalMsg, std::nullopt, -1},
      {"LocalEmptyText", Export::AddLocalMsg, "", -1},
      {"LocalNoTaxpayer", Export::AddLocalMsg, "personAccount=acc;title=x;", 1},
      {"LocalEmptyAccount", Export::AddLocalMsg, "taxpayerNo=T1;personAccount=;", 1},
      {"LocalEmptyTaxpayer", Export::AddLocalMsg, "taxpayerNo=;personAccount=acc;", 1},
      {"LocalNoAccount", Export::AddLocalMsg, "taxpayerNo=T1;title=x;", 1},
      {"LocalAccountWithoutSemicolon", Export::AddLocalMsg, "taxpayerNo=T1;personAccount=acc", 1},
      {"LocalTaxpayerWithoutSemicolon", Export::AddLocalMsg, "personAccount=acc;taxpayerNo=T1", 1},
      {"ModifyPasses", Export::ModifyMsgState, "msgID=1;state=2;", 0},
      {"ModifyNull", Export::ModifyMsgState, std::nullopt, 1},
      {"ModifyEmptyText", Export::ModifyMsgState, "", 1}};
  return cases;
}

// The rows of one export; with `rejectedOnly`, only those it answers 1.
inline std::vector<KeyCheckCase> KeyCheckCasesOf(Export exportFn, bool rejectedOnly = false) {
  std::vector<KeyCheckCase> out;
  for (const KeyCheckCase& c : KeyCheckCases()) {
    // Comparing with 1 rather than with anything but 0 leaves out the -1 rows. For AddLocalMsg,
    // rejectedOnly therefore keeps six of its nine rows: LocalPasses, LocalNull and LocalEmptyText
    // drop out. Rows keep their order from the table.
    if (c.exportFn == exportFn && (!rejectedOnly || c.code == 1)) out.push_back(c);
  }
  // The caller gets copies it owns and may change without touching the shared table.
  return out;
}

}  // namespace qv::test
