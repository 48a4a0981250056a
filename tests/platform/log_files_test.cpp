// What DescribeLogFiles tells of the log's files in a folder, and the lock a writer would take
// there: read from attributes only, so asking creates and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/for_tests.h"
#include "platform/log_files.h"
#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

struct DescribeCase {
  const char* name;
  void (*prepare)(const LibraryFolder& lib);
  const char* log;
  const char* backup;
  const char* lock;
  const char* writerLock;  // with a limit; without one Linux takes none, Windows the same
};

void PrintTo(const DescribeCase& c, std::ostream* out) { *out << c.name; }

std::set<std::string> Names(const LibraryFolder& lib) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(lib.path())))
    names.insert(item.path().filename().string());
  return names;
}

class DescribeLogFilesTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeLogFilesTest, TellsTheStateAndTheLockAndCreatesNothing) {
  const DescribeCase& c = GetParam();
  LibraryFolder::Options options;
  options.center = CenterVariant::kNone;
  options.load = false;
  auto lib = LibraryFolder::Create(options);
  ASSERT_NE(lib, nullptr);
  if (c.prepare != nullptr) c.prepare(*lib);
  const auto before = Names(*lib);
  const platform::LogFilesState state = platform::DescribeLogFiles(lib->path());
  EXPECT_EQ(Names(*lib), before);
  EXPECT_EQ(platform::LogPathKindName(state.log), c.log);
  EXPECT_EQ(platform::LogPathKindName(state.backup), c.backup);
  EXPECT_EQ(platform::LogPathKindName(state.lock), c.lock);
  EXPECT_EQ(platform::LogLockName(state.writerLock), c.writerLock);
#if defined(_WIN32)
  EXPECT_EQ(state.unboundedLock, state.writerLock);
#else
  EXPECT_EQ(platform::LogLockName(state.unboundedLock), "none");
#endif
}

const DescribeCase kDescribed[] = {
    {"NothingYet", nullptr, "missing", "missing", "missing", "lock-file"},
    {"Written",
     [](const LibraryFolder& lib) {
       platform::LogFile file;
       ASSERT_TRUE(file.Open(lib.path()));
       ASSERT_TRUE(file.Append("entry\n", 6, 6));
       ASSERT_TRUE(file.Append("entry\n", 6, 6));  // rotates
     },
     "file", "file", "file", "lock-file"},
    {"LockIsAFolder", [](const LibraryFolder& lib) { MakeFolders(lib.File(u"Quenvar.log.lock")); },
     "missing", "missing", "folder", "folder"},
    {"BackupIsAFolder", [](const LibraryFolder& lib) { MakeFolders(lib.File(u"Quenvar.log.1")); },
     "missing", "folder", "missing", "lock-file"},
    {"LogIsAFolder", [](const LibraryFolder& lib) { MakeFolders(lib.File(u"Quenvar.log")); },
     "folder", "missing", "missing", "lock-file"},
#if !defined(_WIN32)
    {"LockIsAFifo",
     [](const LibraryFolder& lib) { platform::MakeFifo(lib.File(u"Quenvar.log.lock")); }, "missing",
     "missing", "other", "folder"},
    {"LockIsALink",
     [](const LibraryFolder& lib) {
       std::filesystem::create_symlink("elsewhere",
                                       std::filesystem::path(lib.File(u"Quenvar.log.lock")));
     },
     "missing", "missing", "link", "folder"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Log, DescribeLogFilesTest, ::testing::ValuesIn(kDescribed),
                         [](const ::testing::TestParamInfo<DescribeCase>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace qv::test
