// qvhost, run in-process on a library folder with the bundled center.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bundled_folder.h"
#include "platform/platform.h"
#include "qvhost.h"

namespace qv::test {
namespace {

// Runs the qvhost command and checks its exit code, stdout and stderr. SetUp makes a fresh folder
// from kFeed for each test, and the Qvhost helper turns a list of arguments into a call of
// RunQvhost in this process and returns an Outcome. Tests that need a folder without the library
// or with a scripted center build one with Bare or WithCenter and pass --lib themselves. Many
// expected values, such as a total of 2, rest on the two messages for alice and the one ad in
// kFeed. A stop request stays pending until a run uses it up, so it has to be made before that
// run.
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
    // Loading is left to RunQvhost, which gets the folder through --lib, so a test can still add
    // or replace files in it first.
    lib_ = BundledFolder(kFeed, /*load=*/false);
    ASSERT_NE(lib_, nullptr);
  }

  // Puts the program name first, then --lib with the fixture's folder unless withLib is false,
  // then the test's own arguments. Tests that name another folder, or want none named, pass false.
  Outcome Qvhost(std::vector<std::string> args, bool withLib = true) {
    if (withLib) args.insert(args.begin(), {"--lib", Narrow(lib_->path())});
    args.insert(args.begin(), "qvhost");
    std::vector<const char*> argv;
    // The pointers refer into args, so args must stay unchanged until RunQvhost returns. No null
    // entry follows the last argument; the count alone marks the end.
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
      // Continuing behind the hit means that a piece listed twice must occur twice and that pieces
      // cannot overlap. Text between them is ignored.
      at = found + p.size();
    }
    return ::testing::AssertionSuccess();
  }

  // A folder without the library: whatever fails there for a reason other than the missing
  // library was checked before anything was loaded.
  std::unique_ptr<LibraryFolder> Bare() {
    LibraryFolder::Options options;
    options.center = CenterVariant::kNone;
    // Without loading, Create leaves the library file out, so the folder holds none until a test
    // writes one.
    options.load = false;
    return LibraryFolder::Create(options);
  }

  // A folder with the library and a scripted center variant.
  std::unique_ptr<LibraryFolder> WithCenter(CenterVariant variant) {
    LibraryFolder::Options options;
    options.center = variant;
    options.load = false;
    auto folder = LibraryFolder::Create(options);
    if (folder == nullptr) return nullptr;
    // LibraryFolder::Load would copy the library as well, but would also load it before the run
    // under test does. The plain copy leaves the first load to qvhost.
    const std::u16string library(platform::LibraryFileName());
    if (!platform::CopyFileReplace(BinFolder() + library, folder->File(library))) {
      ADD_FAILURE() << "cannot copy the library";
      return nullptr;
    }
    return folder;
  }

  // The separator is fixed by the build target, so a win32 build counts as Windows under Wine too.
  static bool Windows() { return platform::kPathSeparator == u'\\'; }

  std::unique_ptr<LibraryFolder> lib_;
};

// An error code from the export is a result to be shown, not a failure of qvhost: each case here
// ends with kExitOk, and the code appears only in the printed text.
TEST_F(QvhostTest, CallPrintsTheResultCodeItsMeaningAndTheTextHandedBack) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // The first argument is the export and the others are passed to it. ModifyMsgState is given two
  // and shown with a leading NULL that the command line does not supply. The unread count is 0
  // although the feed has two messages for alice, because no TriggerGetData has run to bring them
  // in.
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
  // These five are usage errors: an unknown export, no export, an unknown command, no command at
  // all, and two arguments for an export that takes one.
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
  // Release needs no arguments, so this command line is complete and the missing library is the
  // one thing left to fail.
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
  // Heading and text are searched as one string, so the parameters must stand directly below the
  // heading that names the calling thread.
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

  // A run file that cannot be read shares its exit code with one that cannot be understood.
  EXPECT_EQ(Qvhost({"run", Narrow(lib_->File(u"no-such-file.txt"))}).exit, qvhost::kExitBadRunFile);
}

TEST_F(QvhostTest, DemoTouresEveryExportAgainstTheSampleFeed) {
  ASSERT_TRUE(
      platform::CopyFileReplace(BinFolder() + u"Halvorne.feed", lib_->File(u"Halvorne.feed")));
  // The expected total of 12 rests on the sample feed copied in above, not on kFeed.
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
    // The leading "> " and the bracket tie the match to a printed call, so a mention of the name
    // elsewhere in the output does not count.
    EXPECT_NE(r.out.find(std::string("> ") + name + "("), std::string::npos) << name;
  }
}

TEST_F(QvhostTest, BadCommandLinesAreToldOnStderrBeforeAnythingIsLoaded) {
  auto bare = Bare();
  ASSERT_NE(bare, nullptr);
  const std::string dir = Narrow(bare->path());
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string says;
  };
  // The first four rows name no usable folder and the rest point at the bare one. 1000001 is
  // refused as a count for --expect, and a final --lib lacks its value. The last row has a valid
  // command line but an unreadable run file, which must be noticed before the library is missed.
  const Case cases[] = {
      {{"--expect", "abc", "call", "Release"}, qvhost::kExitUsage, "--expect"},
      {{"--expect", "1000001", "watch"}, qvhost::kExitUsage, "--expect"},
      {{"--timeout", "-1", "watch"}, qvhost::kExitUsage, "--timeout"},
      {{"call", "Release", "--lib"}, qvhost::kExitUsage, "--lib"},
      {{"--lib", dir, "frob"}, qvhost::kExitUsage, "unknown command \"frob\""},
      {{"--lib", dir}, qvhost::kExitUsage, "no command"},
      {{"--lib", dir, "call"}, qvhost::kExitUsage, "call needs an export"},
      {{"--lib", dir, "call", "NoSuchExport", "x"}, qvhost::kExitUsage, "\"NoSuchExport\""},
      {{"--lib", dir, "call", "OpenReader", "a", "b"}, qvhost::kExitUsage, "OpenReader takes"},
      {{"--lib", dir, "call", "ModifyMsgState", "a", "b", "c"},
       qvhost::kExitUsage,
       "ModifyMsgState takes ACCOUNT PARAMS"},
      {{"--lib", dir, "demo", "x"}, qvhost::kExitUsage, "demo: unexpected argument \"x\""},
      {{"--lib", dir, "--frob", "demo"}, qvhost::kExitUsage, "unknown option --frob"},
      {{"--lib", dir, "watch", "abc"}, qvhost::kExitUsage, "SECONDS"},
      {{"--lib", dir, "watch", "1", "2"}, qvhost::kExitUsage, "unexpected argument \"2\""},
      {{"--lib", dir, "run"}, qvhost::kExitUsage, "run needs a FILE"},
      {{"--lib", dir, "run", Narrow(bare->File(u"none.run"))},
       qvhost::kExitBadRunFile,
       "cannot read"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = Qvhost(c.args, false);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_TRUE(r.err.rfind("qvhost: ", 0) == 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Options may also follow the command.
  const Outcome after = Qvhost({"call", "SetNetProxy", "p=1;", "--no-callbacks"});
  EXPECT_EQ(after.exit, qvhost::kExitOk) << after.err;
  EXPECT_EQ(after.out.find("RegisterNewMsgCallBack"), std::string::npos);
}

// The header of a module file for another system or another size of pointer.
std::string PeHeader(uint16_t machine) {
  std::string bytes(512, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The field at 0x3C holds the offset of the PE header, here 0x40, where the next line puts the
  // signature.
  bytes[0x3C] = 0x40;
  // The explicit length keeps the two zero bytes, which a plain C string would drop.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  // The machine number is stored low byte first, so 0x8664 becomes 64 86.
  bytes[0x44] = static_cast<char>(machine & 0xFF);
  bytes[0x45] = static_cast<char>(machine >> 8);
  // The characteristics stand 22 bytes after the start of the signature. Read low byte first they
  // are 0x2002, which is executable image (0x0002) plus DLL (0x2000).
  bytes[0x40 + 22] = 0x02;
  bytes[0x40 + 23] = 0x20;  // a DLL
  return bytes;
}

std::string ElfHeader(int bits) {
  std::string bytes(64, '\0');
  // The literal is split because \x takes every hex digit that follows, and the E of ELF is one.
  bytes.replace(0, 4,
                "\x7F"
                "ELF");
  // Byte 4 is the class, 2 for 64-bit and 1 for 32-bit. The two bytes after it stand for
  // little-endian data and ELF version 1.
  bytes[4] = bits == 64 ? 2 : 1;
  bytes[5] = 1;
  bytes[6] = 1;
  return bytes;
}

TEST_F(QvhostTest, ALibraryThatDoesNotLoadIsToldWithTheReason) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    const char* windows;               // what the DLL build says; empty: the system's text
    const char* posix;
  };
  // An empty expectation is found in any text, so such rows only require that some reason is
  // given. The elf32 row expects a remark on the 32-bit file only where the test itself has 8-byte
  // pointers, since otherwise the size is no mismatch.
  const Case cases[] = {
      {"missing", std::nullopt, "", ""},
      {"text", std::string("not a module\n"),
       "this is not a 32-bit Windows DLL: it has no MZ header", "it has no ELF header"},
      {"elf64", ElfHeader(64), "this is not a 32-bit Windows DLL: it is an ELF file", ""},
      {"elf32", ElfHeader(32), "this is not a 32-bit Windows DLL: it is an ELF file",
       sizeof(void*) == 8 ? "this is a 32-bit ELF file" : ""},
      {"pe64", PeHeader(0x8664), "this is not a 32-bit Windows DLL: it is a 64-bit (x64) DLL",
       "this is a Windows module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bare = Bare();
    ASSERT_NE(bare, nullptr);
    // The bytes go under the library's real file name, so qvhost meets them where it looks for the
    // module.
    const std::u16string file = bare->File(platform::LibraryFileName());
    if (c.bytes) {
      ASSERT_TRUE(WriteFile(file, *c.bytes));
    }
    const Outcome r = Qvhost({"--lib", Narrow(bare->path()), "call", "Release"}, false);
    EXPECT_EQ(r.exit, qvhost::kExitNoLibrary);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "qvhost: cannot load " + Utf8(file) + ": ";
    // Asserted rather than expected, because the next check measures what stands behind this
    // prefix.
    ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), prefix.size() + 2) << r.err;  // a reason follows
    EXPECT_NE(r.err.find(Windows() ? c.windows : c.posix), std::string::npos) << r.err;
  }
}

TEST_F(QvhostTest, ACenterTheLibraryCannotUseIsToldWithTheLibrarysReason) {
  struct Case {
    CenterVariant variant;
    const char* reason;
  };
  // The empty reason for kNone matches any wording, so that row only checks the introduction with
  // the center's path. The other two must name what was wrong with the module.
  for (const Case& c :
       {Case{CenterVariant::kNone, ""}, Case{CenterVariant::kNoFactory, "GetMsgCenter"},
        Case{CenterVariant::kNullFactory, "returned no center"}}) {
    SCOPED_TRACE(VariantName(c.variant));
    auto folder = WithCenter(c.variant);
    ASSERT_NE(folder, nullptr);
    const std::string center = Utf8(folder->File(platform::CenterFileName()));
    // The message on stderr has to be the same in both modes; --json changes only the form of what
    // goes to stdout.
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"--lib", Narrow(folder->path()), "call", "OpenReader",
                                       "msgID=1;bizCode=b;"};
      if (json) args.insert(args.begin(), "--json");
      const Outcome r = Qvhost(args, false);
      // The export was called and gave a result, so the exit code is kExitOk even though the
      // center could not be used.
      EXPECT_EQ(r.exit, qvhost::kExitOk);
      const std::string says = "qvhost: the library cannot load its center " + center + ": ";
      EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
      // Searching from the end of the introduction keeps the center's path from satisfying the
      // check.
      EXPECT_NE(r.err.find(c.reason, says.size()), std::string::npos) << r.err;
      // The library's own diagnostic opens with "cannot load the center", as the JSON event below
      // shows. That opening must not be repeated behind qvhost's introduction.
      EXPECT_EQ(r.err.find("cannot load", says.size()), std::string::npos) << "told once";
      if (json) {
        EXPECT_NE(r.out.find("{\"event\":\"diagnostic\",\"text\":\"cannot load the center "),
                  std::string::npos);
      } else {
        EXPECT_NE(r.out.find("< 2  QV_CENTER_FAILED"), std::string::npos);
      }
    }
  }
  // A working center: nothing on stderr.
  const Outcome fine = Qvhost({"call", "OpenReader", "msgID=1;bizCode=b;"});
  EXPECT_EQ(fine.err, "");
}

TEST_F(QvhostTest, VersionShowsQvhostsAndTheLibrarysFileVersion) {
  const std::string version = QVHOST_TEST_VERSION;
  const Outcome r = Qvhost({"--version"});
  EXPECT_EQ(r.exit, qvhost::kExitOk) << r.err;
  const std::string library = Utf8(lib_->File(platform::LibraryFileName()));
  // The win32 build shows a file version of four parts, hence the ".0" after the version, and its
  // whole output is compared. Elsewhere the library's version must follow its path, but other text
  // may stand between them.
  if (Windows()) {
    EXPECT_EQ(r.out,
              "qvhost " + version + "\nlibrary " + library + ": file version " + version + ".0\n");
  } else {
    EXPECT_TRUE(InOrder(r.out, {"qvhost " + version + "\n", "library " + library + ": ",
                                "library version " + version}));
  }
  const Outcome json = Qvhost({"--json", "--version"});
  EXPECT_NE(json.out.find("{\"event\":\"version\",\"qvhost\":\"" + version + "\""),
            std::string::npos);

  auto bare = Bare();
  ASSERT_NE(bare, nullptr);
  const Outcome none = Qvhost({"--lib", Narrow(bare->path()), "--version"}, false);
  // Asking for the version still needs the library: its absence gives the same exit code as for a
  // call.
  EXPECT_EQ(none.exit, qvhost::kExitNoLibrary);
  EXPECT_NE(none.err.find("no library at"), std::string::npos);
}

TEST_F(QvhostTest, JsonGivesOneObjectALineForEveryCallResultAndNotification) {
  const Outcome r = Qvhost({"--json", "--expect", "1", "call", "TriggerGetData", "areaCode=1;"});
  ASSERT_EQ(r.exit, qvhost::kExitOk) << r.err;
  std::vector<json::Value> events;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::string error;
    auto value = json::Parse(line, &error);
    // Every line has to parse alone as an object with an "event" member, so a reader can take the
    // output line by line.
    ASSERT_TRUE(value && value->IsObject()) << line << ": " << error;
    ASSERT_NE(value->Find("event"), nullptr) << line;
    events.push_back(*value);
  }
  // The notification comes from the center's thread: before or after TriggerGetData's result.
  ASSERT_EQ(events.size(), 8u);
  // With one "loaded", three pairs of call and result and one notification there are eight events.
  // The notification can only be in one of the last two places; if it is not at 7, index 6 is
  // assumed and its kind is checked further down.
  const size_t notification = events[7]["event"].string == "notification" ? 7 : 6;
  std::vector<std::string> kinds;
  for (size_t i = 0; i < events.size(); ++i) {
    if (i != notification) kinds.push_back(events[i]["event"].string);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"loaded", "call", "result", "call", "result", "call",
                                             "result"}));
  // Index 5 is the same in either order: "loaded" at 0, two pairs at 1 to 4, then the call of
  // TriggerGetData. Its result takes whichever of 6 and 7 the notification leaves free.
  EXPECT_EQ(events[5]["export"].string, "TriggerGetData");
  EXPECT_EQ(events[5]["params"].string, "areaCode=1;");
  const json::Value& result = events[notification == 7 ? 6 : 7];
  EXPECT_EQ(result["export"].string, "TriggerGetData");
  EXPECT_EQ(result.Find("code"), nullptr);  // no result code
  const json::Value& n = events[notification];
  EXPECT_EQ(n["event"].string, "notification");
  EXPECT_EQ(n["callback"].string, "NewMsgCallBack");
  EXPECT_EQ(n["thread"].string, "center");
  EXPECT_EQ(n["personAccount"].string, "alice");
  // The callback's text is JSON carried inside a JSON string, so it needs a second parse.
  auto inner = json::Parse(n["text"].string);
  ASSERT_TRUE(inner.has_value()) << n["text"].string;
  EXPECT_EQ((*inner)["total"].Int(), 2);

  // Results with codes and texts.
  const Outcome call = Qvhost({"--json", "--no-callbacks", "call", "GetUnreadMsgCount",
                               "taxpayerNo=tp;personAccount=alice;token=t;"});
  EXPECT_TRUE(
      InOrder(call.out, {"{\"event\":\"result\",\"export\":\"GetUnreadMsgCount\",\"code\":0,"
                         "\"meaning\":\"QV_OK: success\",\"count\":0}\n"}));
}

TEST_F(QvhostTest, AStopRequestReleasesTheLibraryBeforeQvhostReturns) {
  const std::u16string centerLog = lib_->File(u"Halvorne.log");
  struct Case {
    std::vector<std::string> args;
    int exit;
    bool centerStarted;  // the demo stops before its first call
  };
  // A plain or timed watch that is stopped counts as success. A run still waiting for the
  // notifications it was told to expect, or a demo with steps left, ends with kExitStopped
  // instead. The long times make sure that the stop, not the clock, ends the wait.
  const Case cases[] = {
      {{"watch"}, qvhost::kExitOk, true},  // the usual end of a watch
      {{"watch", "600"}, qvhost::kExitOk, true},
      {{"--timeout", "600", "--expect", "5", "watch"}, qvhost::kExitStopped, true},
      {{"--timeout", "600", "--expect", "1", "call", "GetMsgList", "x"},
       qvhost::kExitStopped,
       true},
      {{"demo"}, qvhost::kExitStopped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // Emptied before each run, so that a release found in the log afterwards belongs to this run
    // and not to the row before.
    ASSERT_TRUE(WriteFile(centerLog, ""));
    // Requested before the command waits, as a Ctrl+C during loading would be.
    qvhost::RequestStop();
    const Outcome r = Qvhost(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    const std::string log = ReadFile(centerLog).value_or("");
    // Checks both directions: a center that was started must log its release, and the demo row
    // must log none because no call reached the center.
    EXPECT_EQ(log.find("center released") != std::string::npos, c.centerStarted) << log;
  }
  // The request was used up by that run.
  EXPECT_EQ(Qvhost({"--timeout", "0", "--expect", "1", "watch"}).exit, qvhost::kExitTimeout);
}

// Ctrl+C reaches qvhost as SIGINT, a service manager's stop as SIGTERM: both end `watch` with
// Release. Run as a child process by the shell, with bounded waits throughout.
TEST_F(QvhostTest, SignalsEndWatchWithRelease) {
  if (Windows()) GTEST_SKIP() << "no POSIX signals; the console events are not sent under Wine";
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    const std::string dir = Narrow(lib_->path());
    // The script starts qvhost in the background and waits for "watching" in its output, so that
    // the signal arrives once the watch is under way. It then sends the signal, waits for the
    // process to end and writes its exit status to rc. Each loop gives up after 400 rounds of 0.05
    // seconds, about 20 seconds. The final KILL ends a process that ignored the signal, and rc is
    // then not 0.
    const std::string script =
        "cd '" + dir + "' && rm -f out err rc Halvorne.log && ('" + Narrow(BinFolder()) +
        "qvhost' --lib . watch > out 2> err & pid=$!; i=0; "
        "while ! grep -q watching out 2>/dev/null && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.05; "
        "done; kill -" +
        signal +
        " $pid; i=0; "
        "while kill -0 $pid 2>/dev/null && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.05; done; "
        "kill -KILL $pid 2>/dev/null; wait $pid; echo $? > rc)";
    // The shell's own status comes from the last command, the echo into rc, so it only tells that
    // the script ran through. qvhost's exit code has to be read from the file.
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(ReadFile(lib_->File(u"rc")).value_or(""), "0\n")
        << ReadFile(lib_->File(u"out")).value_or("") << ReadFile(lib_->File(u"err")).value_or("");
    // An exit code of 0 alone would not prove an orderly end; the center's log shows that Release
    // was reached after the signal.
    EXPECT_NE(ReadFile(lib_->File(u"Halvorne.log")).value_or("").find("center released"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qv::test
