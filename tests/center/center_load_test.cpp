// What the log says when the center cannot be used, through the real library and real modules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

// How the center file in the folder is broken, and a piece of the reason the line must give
// (empty: the system's own text, which differs between systems).
struct LoadFailureCase {
  const char* name;
  CenterVariant variant;
  const char* fileBytes;  // written as the center file instead of a variant when set
  const char* reason;
};

class CenterLoadFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(CenterLoadFailureTest, OneLogLineSaysWhyTheAdapterHasNoCenter) {
  const LoadFailureCase& c = GetParam();
  LibraryFolder::Options options;
  options.center = c.fileBytes != nullptr ? CenterVariant::kNone : c.variant;
  options.load = false;
  auto lib = LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  const std::u16string centerPath = lib->File(platform::CenterFileName());
  if (c.fileBytes != nullptr) {
    ASSERT_TRUE(WriteFile(centerPath, c.fileBytes));
  }
  ASSERT_TRUE(lib->Load());

  // Several calls on the same adapter: the load is tried once, so it is told once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lib->api().OpenReader("msgID=1;bizCode=b;"), 2);
  lib->api().RemoveMsgCallBack();

  const std::vector<std::string> lines = lib->LogLinesWith("cannot load the center");
  ASSERT_EQ(lines.size(), 1u) << lib->ReadLog();
  const std::string prefix = "cannot load the center " + Utf8(centerPath) + ": ";
  const size_t at = lines[0].find(prefix);
  ASSERT_NE(at, std::string::npos) << lines[0];
  const std::string reason = lines[0].substr(at + prefix.size());
  EXPECT_FALSE(reason.empty()) << lines[0];
  EXPECT_NE(reason.find(c.reason), std::string::npos) << lines[0];

  // A new adapter tries again, and says so again.
  lib->api().Release();
  EXPECT_EQ(lib->api().OpenReader("msgID=1;bizCode=b;"), 2);
  EXPECT_EQ(lib->LogLinesWith("cannot load the center").size(), 2u);
  lib->api().Release();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CenterLoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"Missing", CenterVariant::kNone, nullptr, ""},
        LoadFailureCase{"NotAModule", CenterVariant::kNone, "this is text, not a module\n", ""},
        LoadFailureCase{"NoFactory", CenterVariant::kNoFactory, nullptr, "GetMsgCenter"},
        LoadFailureCase{"NullFactory", CenterVariant::kNullFactory, nullptr,
                        "GetMsgCenter returned no center"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CenterLoadTest, AWorkingCenterWritesNoLoadLine) {
  auto lib = LibraryFolder::Create(CenterVariant::kFull);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->api().OpenReader("msgID=1;bizCode=b;"), 0);
  EXPECT_TRUE(lib->LogLinesWith("cannot load").empty()) << lib->ReadLog();
  lib->api().Release();
  lib->control()->Reset();
}

}  // namespace
}  // namespace qv::test
