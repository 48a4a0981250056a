// The system common folder a test library reads "OrvCommon.ini" from, and the area code in it.
//
// POSIX: each library copy is pointed at a folder of its own through the test variant's seam
// QuenvarTest_SetCommonFolder, so tests never touch a system folder. Windows (Wine): the library
// reads the prefix's real ProgramData, shared by every process of the prefix; suites that use this
// helper register with COMMON_FOLDER (cmake/QvTesting.cmake), which makes them take turns.
#pragma once

#include <string>
#include <string_view>

#include "test_library.h"

namespace qv::test {

class CommonFolder {
 public:
  CommonFolder() = default;
  ~CommonFolder();  // removes the settings file it wrote
  CommonFolder(const CommonFolder&) = delete;
  CommonFolder& operator=(const CommonFolder&) = delete;

  // Call once `lib` is loaded and before its first export. Leaves the folder without a settings
  // file. False (with a test failure added) when the seam or the folder is not available: natively
  // `lib` must be the test variant (LibraryFolder::Options::testVariant).
  bool Attach(LibraryFolder& lib);

  const std::u16string& path() const { return path_; }
  std::u16string SettingsFile() const { return path_ + u"OrvCommon.ini"; }

  // [Common] Areacode=<code>; ASCII codes as plain text, others as UTF-16 with a byte order mark.
  bool WriteAreaCode(std::u16string_view code);
  // The settings file exactly as given.
  bool WriteSettings(std::string_view bytes);
  void RemoveSettings();

 private:
  std::u16string path_;
  bool wrote_ = false;
};

// A library of its own per test, the test variant, reading a common folder of its own that holds
// no settings file when the test starts.
class CommonFolderTest : public LibraryTest {
 protected:
  LibraryFolder::Options FolderOptions() const override {
    LibraryFolder::Options options = LibraryTest::FolderOptions();
    options.testVariant = true;  // the common-folder seam
    return options;
  }
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(common_.Attach(lib()));
  }

  CommonFolder common_;
};

}  // namespace qv::test
