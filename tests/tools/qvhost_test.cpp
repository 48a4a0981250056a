// qvhost, run in-process on a library folder with the bundled center.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bundled_folder.h"
#include "qvhost.h"

namespace qv::test {
namespace {

const char kFeed[] =
    "msg|1|tp|alice|1|B1|First|Biz|2024-03-01 09:00:00\n"
    "msg|1|tp|alice|2|B2|Second|Biz|2024-03-02 09:00:00\n"
    "ad|*|SOFT|*|{\"pic\":\"x\",\"n\":[1,2]}\n";

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

class QvhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = BundledFolder(kFeed, /*load=*/false);
    ASSERT_NE(lib_, nullptr);
  }

  Outcome Qvhost(std::vector<std::string> args, bool withLib = true) {
    if (withLib) args.insert(args.begin(), {"--lib", Narrow(lib_->path())});
    args.insert(args.begin(), "qvhost");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Outcome r;
    r.exit = qvhost::RunQvhost(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // The pieces occur in `text` in this order.
  static ::testing::AssertionResult InOrder(const std::string& text,
                                            const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& p : pieces) {
      const size_t found = text.find(p, at);
      if (found == std::string::npos) {
        return ::testing::AssertionFailure() << "\"" << p << "\" missing (in order) from\n" << text;
      }
      at = found + p.size();
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<LibraryFolder> lib_;
};

TEST_F(QvhostTest, CallPrintsTheResultCodeItsMeaningAndTheTextHandedBack) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Rejected by the library's checks: the token is missing.
      {{"GetUnreadMsgCount", "taxpayerNo=tp;personAccount=alice;"},
       {"> GetUnreadMsgCount(\"taxpayerNo=tp;personAccount=alice;\")", "< 1  QV_REJECTED",
        "count: (not written)"}},
      // Refused by the center: no such message.
      {{"OpenReader", "msgID=5;bizCode=X;"}, {"< 2  QV_CENTER_FAILED"}},
      {{"DeleteContentMsg", "msgID=5;"}, {"< 2  QV_CENTER_FAILED"}},
      // Success.
      {{"GetUnreadMsgCount", "taxpayerNo=tp;personAccount=alice;token=t;"},
       {"< 0  QV_OK: success", "count: 0"}},
      // The center's own codes.
      {{"SendShortMsg", "mobile=123;content=c;token=t;object=o;"},
       {"< 3  center's code (bundled center: mobile is not 11 digits"}},
      {{"ModifyMsgState", "alice", "msgID=9;isRead=1;"},
       {"> ModifyMsgState(NULL, \"alice\", \"msgID=9;isRead=1;\")", "< 5  center's code"}},
      {{"ModifyMsgState", "alice", ""}, {"< 1  QV_REJECTED"}},
      // Text handed back: JSON pretty-printed, other text as it is.
      {{"GetADPicture", "softcode=SOFT;personAccount=a;token=t;origin=1;"},
       {"< 0  QV_OK",
        "  buffer:\n  {\n    \"pic\": \"x\",\n    \"n\": [\n      1,\n      2\n    ]\n  }\n"}},
      {{"AddLocalMsg", "taxpayerNo=tp;personAccount=alice;title=Local;"},
       {"NewMsgCallBack on the calling thread", "\"title\": \"Local\"", "< 0  QV_OK",
        "parameter buffer now: msgID=1\n"}},
      {{"AddLocalMsg", ""}, {"< -1  QV_EMPTY_INPUT"}},
      {{"SetNetProxy", "proxyHost=p;"}, {"> SetNetProxy(\"proxyHost=p;\")", "< (no result)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = Qvhost(args);
    EXPECT_EQ(r.exit, qvhost::kExitOk) << r.out;
    EXPECT_TRUE(InOrder(r.out, c.expected));
  }
}

TEST_F(QvhostTest, ExitCodesTellUsageMissingLibraryAndTimeoutsApart) {
  EXPECT_EQ(Qvhost({"call", "NoSuchExport", "x"}).exit, qvhost::kExitUsage);
  EXPECT_EQ(Qvhost({"call"}).exit, qvhost::kExitUsage);
  EXPECT_EQ(Qvhost({"frobnicate"}).exit, qvhost::kExitUsage);
  EXPECT_EQ(Qvhost({}).exit, qvhost::kExitUsage);
  EXPECT_EQ(Qvhost({"call", "OpenReader", "a", "b"}).exit, qvhost::kExitUsage);

  const Outcome help = Qvhost({"--help"}, false);
  EXPECT_EQ(help.exit, qvhost::kExitOk);
  EXPECT_TRUE(InOrder(help.out, {"call EXPORT", "watch", "run FILE", "demo", "exit codes"}));

  // A folder without the library.
  LibraryFolder::Options empty;
  empty.center = CenterVariant::kNone;
  empty.load = false;
  auto bare = LibraryFolder::Create(empty);
  ASSERT_NE(bare, nullptr);
  const Outcome missing = Qvhost({"--lib", Narrow(bare->path()), "call", "Release"}, false);
  EXPECT_EQ(missing.exit, qvhost::kExitNoLibrary);
  EXPECT_NE(missing.err.find("cannot load"), std::string::npos);

  // Nothing triggers a notification, and no time is given to wait for one.
  EXPECT_EQ(Qvhost({"--timeout", "0", "--expect", "1", "watch"}).exit, qvhost::kExitTimeout);
  // The trigger brings alice's messages from the center's thread.
  const Outcome watch = Qvhost({"--expect", "1", "--trigger", "areaCode=1;", "watch"});
  EXPECT_EQ(watch.exit, qvhost::kExitOk);
  EXPECT_TRUE(InOrder(watch.out, {"> TriggerGetData(\"areaCode=1;\")",
                                  "NewMsgCallBack from the center's thread", "\"total\": 2"}));
}

TEST_F(QvhostTest, RunReplaysAFileOfCallsInOrder) {
  const std::u16string file = lib_->File(u"calls.txt");
  ASSERT_TRUE(
      WriteFile(file,
                "# a host's sequence\n"
                "TriggerGetData areaCode=1;\n"
                "expect 1\n"
                "\n"
                "GetMsgList \"pageNo=1;pageSize=1;taxpayerNo=tp;personAccount=alice;token=t;\"\n"
                "ModifyMsgState alice msgID=2;isRead=1;\r\n"
                "expect 2\n"
                "GetUnreadMsgCount taxpayerNo=tp;personAccount=alice;token=t;\n"
                "ModifyMsgState \"\" msgID=1;isHandle=1;\n"
                "echo all done\n"));
  const Outcome r = Qvhost({"run", Narrow(file)});
  EXPECT_EQ(r.exit, qvhost::kExitOk) << r.out;
  EXPECT_TRUE(InOrder(
      r.out,
      {"[line 2]", "> TriggerGetData(\"areaCode=1;\")", "NewMsgCallBack from the center's thread",
       "[line 5]", "> GetMsgList(", "\"ID\": 2", "\"total\": 2", "[line 6]",
       "> ModifyMsgState(NULL, \"alice\", \"msgID=2;isRead=1;\")", "[line 8]", "count: 1",
       "[line 9]", "> ModifyMsgState(NULL, \"\", \"msgID=1;isHandle=1;\")", "< 0", "all done"}));
  EXPECT_NE(
      r.out.find("StateCallBack on the calling thread (inside the export)\n  msgID=2;isRead=1;"),
      std::string::npos);
  EXPECT_NE(r.out.find("\"StateType\": 1"), std::string::npos);

  // A line that is not understood: nothing of the file runs.
  ASSERT_TRUE(WriteFile(file,
                        "GetUnreadMsgCount taxpayerNo=tp;personAccount=alice;token=t;\n"
                        "Frobnicate x\n"
                        "expect none\n"));
  const Outcome bad = Qvhost({"run", Narrow(file)});
  EXPECT_EQ(bad.exit, qvhost::kExitBadRunFile);
  EXPECT_TRUE(InOrder(bad.err, {"line 2: \"Frobnicate\"", "line 3: expect"}));
  EXPECT_EQ(bad.out.find("> GetUnreadMsgCount"), std::string::npos);

  EXPECT_EQ(Qvhost({"run", Narrow(lib_->File(u"no-such-file.txt"))}).exit, qvhost::kExitBadRunFile);
}

TEST_F(QvhostTest, DemoTouresEveryExportAgainstTheSampleFeed) {
  ASSERT_TRUE(
      platform::CopyFileReplace(BinFolder() + u"Halvorne.feed", lib_->File(u"Halvorne.feed")));
  const Outcome r = Qvhost({"demo"});
  EXPECT_EQ(r.exit, qvhost::kExitOk) << r.out;
  EXPECT_TRUE(InOrder(r.out, {"NewMsgCallBack from the center's thread", "> GetMsgList(",
                              "\"total\": 12", "StateCallBack from the center's thread",
                              "parameter buffer now: msgID=", "demo finished"}));
  EXPECT_NE(r.out.find("StateCallBack on the calling thread"), std::string::npos);
  EXPECT_EQ(r.out.find("!! unexpected"), std::string::npos);
  for (const char* name :
       {"GetLatestMsgList", "GetMsgList", "RegisterNewMsgCallBack", "GetUnreadMsgCount",
        "OpenReader", "DeleteContentMsg", "DeleteAllMsg", "Release", "GetADPicture", "SendShortMsg",
        "RemoveMsgCallBack", "TriggerGetData", "SetNetProxy", "SetContentRemind",
        "RegisterStateCallBack", "AddLocalMsg", "ModifyMsgState"}) {
    EXPECT_NE(r.out.find(std::string("> ") + name + "("), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace qv::test
