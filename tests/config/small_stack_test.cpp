// Hosts call the library from threads with small stacks. The first call builds the adapter,
// reads both INI files and copies the configured files; it must fit in a 32 KiB stack.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common_folder.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

constexpr size_t kStack = 32 * 1024;  // also under the sanitizers, which enlarge frames
constexpr uint32_t kWaitMs = 60000;
constexpr int kThreads = 4;

struct FirstCall {
  const char* name;
  void (*call)(const QuenvarApi&);
};

void PrintTo(const FirstCall& c, std::ostream* os) { *os << c.name; }

class SmallStackTest : public ::testing::TestWithParam<FirstCall> {};

struct ThreadCall {
  const FirstCall* call;
  QuenvarApi api;
  std::atomic<int>* finished;
};

TEST_P(SmallStackTest, FirstCallsWithASyncFitInA32KiBStack) {
  LibraryFolder::Options options;
  options.load = false;
  options.testVariant = true;  // the common-folder seam
  auto lib = LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  const std::string big(200 * 1024, 'x');  // several rounds of the copy loop
  ASSERT_TRUE(WriteFile(lib->File(u"diff/11/diff.ini"),
                        "[Config]\r\nfilename=big.cfg\r\ndestpath=out\r\n"
                        "[Skin]\r\nfilename=skin.ini\r\ndestpath=out\r\n"));
  ASSERT_TRUE(WriteFile(lib->File(u"diff/11/big.cfg"), big));
  ASSERT_TRUE(WriteFile(lib->File(u"diff/11/skin.ini"), "[Skin]\r\nName=small\r\n"));
  ASSERT_TRUE(MakeFolders(lib->File(u"out")));
  ASSERT_TRUE(WriteFile(lib->File(u"Quenvar.ini"), "[Log]\r\nMaxSize=1000000\r\n"));
  ASSERT_TRUE(lib->Load());
  CommonFolder common;
  ASSERT_TRUE(common.Attach(*lib));
  ASSERT_TRUE(common.WriteAreaCode(u"11"));

  std::atomic<int> finished{0};
  std::vector<ThreadCall> calls(kThreads, ThreadCall{&GetParam(), lib->api(), &finished});
  std::vector<int> returned(kThreads);  // one element per thread (not vector<bool>)
  // One thread at a time would not make the others wait on the creation lock; so each thread
  // is started and waited for by a helper thread of ordinary size.
  std::vector<std::thread> starters;
  for (int i = 0; i < kThreads; ++i) {
    starters.emplace_back([&, i] {
      returned[i] = platform::RunOnThreadWithStack(
          kStack,
          [](void* p) {
            auto* c = static_cast<ThreadCall*>(p);
            c->call->call(c->api);
            c->finished->fetch_add(1);
          },
          &calls[i], kWaitMs);
    });
  }
  for (auto& t : starters) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(returned[i]) << "thread " << i;
  ASSERT_EQ(finished.load(), kThreads);

  EXPECT_EQ(ReadFile(lib->File(u"out/big.cfg")), big);
  EXPECT_EQ(ReadFile(lib->File(u"out/skin.ini")), "[Skin]\r\nName=small\r\n");
  auto* control = lib->control();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->CountOf(scripted::Op::GetMsgCenter), 1);
  lib->api().Release();
  control->Reset();
}

INSTANTIATE_TEST_SUITE_P(
    Exports, SmallStackTest,
    ::testing::Values(
        FirstCall{"TriggerGetData", [](const QuenvarApi& api) { api.TriggerGetData("a=1;"); }},
        FirstCall{"GetUnreadMsgCount",
                  [](const QuenvarApi& api) {
                    int32_t count = 0;
                    api.GetUnreadMsgCount("taxpayerNo=1;personAccount=a;token=t;", &count);
                  }},
        FirstCall{"RemoveMsgCallBack", [](const QuenvarApi& api) { api.RemoveMsgCallBack(); }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv::test
