// The library's own folder is the folder its file was loaded from, whatever the host does later:
// a host that loads it by a relative name and changes folder, or a folder whose name is not valid
// UTF-8 beside one whose name is its U+FFFD spelling. The center comes from the library's own
// folder or from nowhere, and Quenvar.log is written there and nowhere else. A child process
// (qv_own_folder_host) controls how the library is loaded and the current folder.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qv_test.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

struct OwnFolderCase {
  const char* name;
  std::string own, other;   // folder names (native bytes) below a fresh root
  bool ownCenter;           // the own folder holds a center; the other folder always does
  std::string loadAs;       // the name the host loads the library by, from the own folder
  std::string environment;  // put before the host's command
  std::string moveTo;       // where the host goes after loading, relative to the root
};

void PrintTo(const OwnFolderCase& c, std::ostream* os) { *os << c.name; }

class OwnFolderTest : public ::testing::TestWithParam<OwnFolderCase> {};

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_P(OwnFolderTest, CenterAndLogComeFromTheLibrarysOwnFolder) {
  const OwnFolderCase& c = GetParam();
  LibraryFolder::Options options;
  options.center = CenterVariant::kNone;
  options.load = false;
  auto root = LibraryFolder::Create(options);
  ASSERT_NE(root, nullptr);
  const fs::path base(root->path());
  const fs::path own = base / c.own, other = base / c.other;
  const fs::path bin(BinFolder());
  const std::string library(platform::LibraryFileName().begin(), platform::LibraryFileName().end());
  const std::string center(platform::CenterFileName().begin(), platform::CenterFileName().end());
  for (const fs::path& folder : {own, other}) {
    fs::create_directories(folder);
    fs::copy_file(bin / library, folder / library);
  }
  if (c.ownCenter) fs::copy_file(bin / Utf8(VariantFileName(CenterVariant::kFull)), own / center);
  fs::copy_file(bin / Utf8(VariantFileName(CenterVariant::kNullFactory)), other / center);

  const fs::path out = base / "host.out";
  const std::string command = c.environment + " timeout 60 '" +
                              (bin / "qv_own_folder_host").string() + "' '" + own.string() + "' '" +
                              c.loadAs + "' '" + (base / c.moveTo).string() + "' >'" +
                              out.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << Slurp(out);

  const std::string loaded = Slurp(out);
  EXPECT_EQ(loaded, c.ownCenter ? (own / center).string() + "\n" : "") << command;
  EXPECT_NE(Slurp(own / "Quenvar.log").find("TriggerGetData"), std::string::npos);
  EXPECT_FALSE(fs::exists(other / "Quenvar.log"));
  EXPECT_FALSE(fs::exists(base / "Quenvar.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Loading, OwnFolderTest,
    ::testing::Values(
        OwnFolderCase{"RelativeName", "lib", "decoy", true, "./libQuenvar.so", "", "decoy"},
        OwnFolderCase{"LibraryPathDot", "lib", "decoy", true, "libQuenvar.so", "LD_LIBRARY_PATH=.",
                      "decoy"},
        OwnFolderCase{"RelativeNameNoOwnCenter", "lib", "decoy", false, "./libQuenvar.so", "",
                      "decoy"},
        OwnFolderCase{"NotUtf8", "caf\xE9", "caf\xEF\xBF\xBD", true, "./libQuenvar.so", "",
                      "caf\xE9"},
        OwnFolderCase{"NotUtf8NoOwnCenter", "caf\xE9", "caf\xEF\xBF\xBD", false, "./libQuenvar.so",
                      "", "caf\xE9"},
        OwnFolderCase{"NotUtf8Truncated", "x\xF0\x9F\x98", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                      true, "./libQuenvar.so", "", "x\xF0\x9F\x98"}),
    [](const auto& row) { return std::string(row.param.name); });

// The bundled center gets the folder from the library and reads its feed from there.
TEST(OwnFolderBundledTest, CenterInANonUtf8FolderReadsItsFeed) {
  LibraryFolder::Options options;
  options.center = CenterVariant::kNone;
  options.load = false;
  auto root = LibraryFolder::Create(options);
  ASSERT_NE(root, nullptr);
  const fs::path own = fs::path(root->path()) / "caf\xE9";
  const fs::path bin(BinFolder());
  fs::create_directories(own);
  for (const char* file : {"libQuenvar.so", "libHalvorne.so", "Halvorne.feed"}) {
    fs::copy_file(bin / file, own / file);
  }
  const fs::path out = fs::path(root->path()) / "host.out";
  const std::string command = "timeout 60 '" + (bin / "qv_own_folder_host").string() + "' '" +
                              own.string() + "' ./libQuenvar.so '" + own.string() +
                              "' 'areaCode=440300;' >'" + out.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << Slurp(out);
  const std::string log = Slurp(own / "Halvorne.log");
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
  EXPECT_NE(log.find("area 440300, "), std::string::npos) << log;
}

}  // namespace
}  // namespace qv::test

#endif
