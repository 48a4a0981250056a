// No token value in any log: every export, through the real library, with token pairs planted
// inside, around and as the values of each key that the library or a center reads. The whole
// Quenvar.log (scripted center) and the bundled center's Halvorne.log are searched.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bundled_folder.h"
#include "qv_test.h"

namespace qv::test {
namespace {

// Passes the checks of every export and names alice's message 7 in the bundled feed below. Its
// own token value is a secret as well.
const std::string kBase =
    "taxpayerNo=91;count=3;personAccount=alice;token=BaseTokZq;processType=all;pageNo=1;"
    "pageSize=10;msgID=7;bizCode=B1;needRemind=1;softcode=S1;origin=2;mobile=13800138000;"
    "content=hi;object=1;title=local;bizType=B7;divisionCode=D1;areaCode=4401;isRead=1;";
constexpr char kBaseSecret[] = "BaseTokZq";

constexpr char kFeed[] = "msg|*|91|alice|7|B1|Hello\nmsg|*|91|alice|8|B1|Again\n";

// Every key an export, the library's refresh or the bundled center reads.
const char* const kKeys[] = {
    "areaCode",    "divisionCode", "taxpayerNo", "personAccount", "msgID",    "bizCode", "count",
    "processType", "pageNo",       "pageSize",   "needRemind",    "softcode", "origin",  "mobile",
    "content",     "object",       "title",      "bizType",       "isRead",   "isHandle"};

// How a token value is planted around a key K; S is the secret.
struct Placement {
  const char* name;
  std::string (*make)(const std::string& key, const std::string& secret);
};
const Placement kPlacements[] = {
    // K's value holds a token pair.
    {"Inside", [](const std::string& k, const std::string& s) { return k + "=token=" + s + ";"; }},
    {"InsideColon",
     [](const std::string& k, const std::string& s) { return k + "=token:" + s + ";"; }},
    // K stands inside a token value.
    {"Around",
     [](const std::string& k, const std::string& s) { return "token=" + k + "=" + s + ";"; }},
    {"AroundDash", [](const std::string& k,
                      const std::string& s) { return "accessToken=x-" + k + "=" + s + ";"; }},
    // K's key holds "token": K reads the rest of the key and the value.
    {"KeyOfToken",
     [](const std::string& k, const std::string& s) { return k + "Token=" + s + ";"; }},
    // A name ending a pair reads the next pair: K's value then is the token value.
    {"NextPair",
     [](const std::string& k, const std::string& s) { return "memo=xtoken;" + k + "=" + s + ";"; }},
    // The host's own key with a dash, first found inside another value.
    {"PairKeyFirstElsewhere",
     [](const std::string& k, const std::string& s) {
       return "memo=token-id;" + k + "=" + s + ";token-id=v;";
     }},
};

struct Row {
  std::string name;
  std::string params;
  std::string secret;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  int n = 0;
  for (const char* key : kKeys) {
    for (const Placement& p : kPlacements) {
      const std::string secret = "Zq" + std::to_string(n++) + "Sec";
      rows.push_back({std::string(key) + "_" + p.name, p.make(key, secret) + kBase, secret});
    }
  }
  // The account argument of ModifyMsgState is host text too; these reach it as well.
  rows.push_back({"WholeTokenPair", "token=ZqWholeSec;" + kBase, "ZqWholeSec"});
  rows.push_back({"LastWithoutSemicolon", kBase + "token=ZqLastSec", "ZqLastSec"});
  return rows;
}

void QV_CALL NoNewMsg(const char*, const char*, const char*) {}
void QV_CALL NoState(const char*) {}

// Runs all seventeen exports with `params`.
void RunEveryExport(const QuenvarApi& api, const std::string& params) {
  std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\0');
  int32_t count = 0;
  api.RegisterNewMsgCallBack(NoNewMsg);
  api.RegisterStateCallBack(NoState);
  api.TriggerGetData(params.c_str());
  api.GetUnreadMsgCount(params.c_str(), &count);
  api.GetLatestMsgList(params.c_str(), buffer.data());
  api.GetMsgList(params.c_str(), buffer.data());
  api.OpenReader(params.c_str());
  api.SetContentRemind(params.c_str());
  std::string picture = params;
  picture.resize(QV_RESULT_BUFFER_SIZE, '\0');
  api.GetADPicture(picture.c_str(), buffer.data());
  api.SendShortMsg(params.c_str());
  api.SetNetProxy(params.c_str());
  std::vector<char> local(QV_ADDLOCAL_BUFFER_SIZE, '\0');
  ASSERT_LT(params.size(), local.size());
  std::memcpy(local.data(), params.data(), params.size());
  api.AddLocalMsg(local.data());
  api.ModifyMsgState(nullptr, params.c_str(), params.c_str());
  api.ModifyMsgState(nullptr, "personAccount=alice;", params.c_str());
  api.DeleteContentMsg(params.c_str());
  api.DeleteAllMsg(params.c_str());
  api.RemoveMsgCallBack();
  api.Release();
}

// Each secret of the table, searched in the whole log once every row has run (one library per
// center: a module copy per row would fill a 32-bit address space).
void ExpectNoSecret(const std::string& log, const std::vector<Row>& rows, const char* which) {
  EXPECT_EQ(log.find(kBaseSecret), std::string::npos) << kBaseSecret << " in " << which;
  for (const Row& row : rows) {
    const size_t at = log.find(row.secret);
    if (at == std::string::npos) continue;
    const size_t start = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    ADD_FAILURE() << row.name << ": " << row.secret << " in " << which << " for " << row.params
                  << "\n"
                  << log.substr(start == std::string::npos ? 0 : start + 1,
                                end == std::string::npos ? std::string::npos : end - start - 1);
  }
}

using MaskEveryExportTest = LibraryTest;

TEST_F(MaskEveryExportTest, ScriptedCenter) {
  const std::vector<Row> rows = Rows();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunEveryExport(api(), row.params);
  }
  const std::string log = lib().ReadLog();
  // The lines that carry host text were written.
  for (const char* label : {" TriggerGetData:", " CQuenvar::GetRemoteData:", " GetUnreadMsgCount:",
                            " GetADPicture:", " ModifyMsgState:", " CQuenvar::AddLocalMsg:"}) {
    EXPECT_NE(log.find(label), std::string::npos) << label;
  }
  ExpectNoSecret(log, rows, "Quenvar.log");
}

TEST(MaskEveryExportBundledTest, BundledCenter) {
  const std::vector<Row> rows = Rows();
  std::unique_ptr<LibraryFolder> lib = BundledFolder(kFeed);
  ASSERT_NE(lib, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunEveryExport(lib->api(), row.params);
  }
  ExpectNoSecret(lib->ReadLog(), rows, "Quenvar.log");
  const std::optional<std::string> own = ReadFile(lib->File(u"Halvorne.log"));
  ASSERT_TRUE(own.has_value());
  // The center's lines that carry host values were written.
  for (const char* line :
       {"TriggerGetData: area ", "GetRemoteData: area ", "short message accepted", "added for ",
        "local message notice", "all messages of "}) {
    EXPECT_NE(own->find(line), std::string::npos) << line;
  }
  ExpectNoSecret(*own, rows, "Halvorne.log");
}

}  // namespace
}  // namespace qv::test
