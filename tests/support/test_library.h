// Loads the real library from a fresh folder of its own, with a chosen center module beside it.
//
// Every LibraryFolder is a new folder under <bin>/tmp/ holding a copy of the built library (the
// release one, or the test variant from <bin>/testlib/ with its test-only exports) and,
// unless kNone, one variant of the scripted center under the real center file name. Modules are
// never unloaded, so the copy is what gives each test a fresh library (and center) instance.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenvar/quenvar.h"
#include "quenvar_api.h"
#include "scripted_control.h"

namespace qv::test {

enum class CenterVariant {
  kNone,         // no center module in the folder
  kFull,         // the scripted center
  kNoFactory,    // exports no GetMsgCenter
  kNoRelease,    // exports no ReleaseCenter
  kNullFactory,  // GetMsgCenter answers null
};
const char* VariantName(CenterVariant variant);
// File name of the variant as built into <bin>/ ("Halvorne_scripted_nofactory.dll", ...).
std::u16string VariantFileName(CenterVariant variant);

// The seventeen exports, resolved by name.
using QuenvarApi = qv::QuenvarApi;

class LibraryFolder {
 public:
  struct Options {
    CenterVariant center = CenterVariant::kFull;
    // Appended to the folder name, e.g. non-ASCII text to test folder handling.
    std::u16string nameSuffix;
    // Copy and load the library right away (false: call Load() after preparing fixtures).
    bool load = true;
    // The test variant of the library: the same library plus the test seams (the common folder,
    // and in the DLL the allocation failure). The release library exports the seventeen only.
    bool testVariant = false;
  };

  // Null (and a test failure added) when a file is missing or the library does not load.
  static std::unique_ptr<LibraryFolder> Create(const Options& options);
  static std::unique_ptr<LibraryFolder> Create(CenterVariant center = CenterVariant::kFull) {
    Options options;
    options.center = center;
    return Create(options);
  }

  ~LibraryFolder();
  LibraryFolder(const LibraryFolder&) = delete;
  LibraryFolder& operator=(const LibraryFolder&) = delete;

  // The folder, with the platform's trailing separator: exactly what the library reports as its
  // own folder.
  const std::u16string& path() const { return path_; }
  // path() + relative, '/' in `relative` turned into the platform's separator.
  std::u16string File(std::u16string_view relative) const;

  // Copies the library in (if not done) and loads it, resolving every export. False on failure.
  bool Load();
  bool loaded() const { return loaded_; }
  const QuenvarApi& api() const { return api_; }

  // Puts a center variant into the folder under the real center file name, e.g. after the library
  // found none; false when one is there already or the copy failed.
  bool InstallCenter(CenterVariant variant);
  CenterVariant center() const { return center_; }

  // The control object of the center module in this folder: the same module instance the library
  // loads, since it comes from the same path. Null without a scripted center.
  scripted::IScriptedControl* control();

  // Contents of Quenvar.log in this folder ("" when there is none).
  std::string ReadLog() const;
  std::vector<std::string> LogLines() const;
  // The lines of Quenvar.log that hold `piece`, in order.
  std::vector<std::string> LogLinesWith(const std::string& piece) const;

 private:
  LibraryFolder() = default;

  std::u16string path_;
  CenterVariant center_ = CenterVariant::kNone;
  bool testVariant_ = false;
  bool loaded_ = false;
  QuenvarApi api_;
  scripted::IScriptedControl* control_ = nullptr;
};

// Folder of the running test executable, where the build put the library and the centers.
std::u16string BinFolder();
// Where the build put the library file that a LibraryFolder copies.
std::u16string BuiltLibrary(bool testVariant);
// The folders this process created; main() removes them at exit where it can.
void CleanUpTestFolders();
void RemoveStaleTestFolders();

// Fixture: a fresh library folder per test with the full scripted center (override Variant()),
// Release and Reset after each test.
class LibraryTest : public ::testing::Test {
 protected:
  virtual LibraryFolder::Options FolderOptions() const {
    LibraryFolder::Options options;
    options.center = Variant();
    return options;
  }
  virtual CenterVariant Variant() const { return CenterVariant::kFull; }

  void SetUp() override;
  void TearDown() override;

  const QuenvarApi& api() const { return lib_->api(); }
  scripted::IScriptedControl& center() const { return *control_; }
  LibraryFolder& lib() const { return *lib_; }

  std::unique_ptr<LibraryFolder> lib_;
  scripted::IScriptedControl* control_ = nullptr;
};

}  // namespace qv::test
