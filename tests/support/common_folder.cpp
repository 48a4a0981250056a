// The common folder a test library reads "OrvCommon.ini" from, and the settings file in it.
#include "common_folder.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_files.h"
#include "test_text.h"

namespace qv::test {

namespace {
using SetCommonFolderFn = void (*)(const char16_t*);
}

CommonFolder::~CommonFolder() { RemoveSettings(); }

bool CommonFolder::Attach(LibraryFolder& lib) {
  if (!lib.loaded()) {
    ADD_FAILURE() << "the library must be loaded before its common folder is set";
    return false;
  }
#if defined(_WIN32)
  path_ = platform::SystemCommonFolder();
  if (path_.empty()) {
    ADD_FAILURE() << "no ProgramData folder in this prefix";
    return false;
  }
#else
  path_ = lib.File(u"common/");
  if (!MakeFolders(path_)) {
    ADD_FAILURE() << "cannot create " << Utf8(path_);
    return false;
  }
  // The module the harness loaded: the same path gives the same instance.
  platform::ModuleHandle module =
      platform::LoadModule(lib.path() + std::u16string(platform::LibraryFileName()));
  auto set = reinterpret_cast<SetCommonFolderFn>(
      platform::FindSymbol(module, "QuenvarTest_SetCommonFolder"));
  if (set == nullptr) {
    ADD_FAILURE() << "the library lacks QuenvarTest_SetCommonFolder (not the test variant?)";
    return false;
  }
  set(path_.c_str());
#endif
  // A file left behind by an earlier run must not leak into this test.
  RemovePath(SettingsFile());
  return true;
}

bool CommonFolder::WriteAreaCode(std::u16string_view code) {
  bool ascii = true;
  for (char16_t c : code) ascii = ascii && c < 0x80;
  std::u16string text = u"[Common]\r\nAreacode=";
  text += code;
  text += u"\r\n";
  if (ascii) return WriteSettings(Utf8(text));
  wrote_ = true;
  return WriteUtf16File(SettingsFile(), text);
}

bool CommonFolder::WriteSettings(std::string_view bytes) {
  if (path_.empty()) return false;
  wrote_ = true;
  return WriteFile(SettingsFile(), bytes);
}

void CommonFolder::RemoveSettings() {
  if (wrote_) RemovePath(SettingsFile());
  wrote_ = false;
}

}  // namespace qv::test
