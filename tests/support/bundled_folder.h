// A library folder with the bundled center (the real Halvorne module of this build) and a feed of
// the test's own beside it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {

// `feed` is written as Halvorne.feed; nullopt-like null (and a test failure) when a copy fails.
// With `load` false the library is copied but not loaded by the test (qvhost loads it itself).
inline std::unique_ptr<LibraryFolder> BundledFolder(std::string_view feed, bool load = true) {
  LibraryFolder::Options options;
  options.center = CenterVariant::kNone;
  options.load = false;
  std::unique_ptr<LibraryFolder> folder = LibraryFolder::Create(options);
  if (folder == nullptr) return nullptr;
  const std::u16string center(platform::CenterFileName());
  if (!platform::CopyFileReplace(BinFolder() + center, folder->File(center))) {
    ADD_FAILURE() << "cannot copy the bundled center " << Utf8(BinFolder() + center);
    return nullptr;
  }
  if (!WriteFile(folder->File(u"Halvorne.feed"), feed)) {
    ADD_FAILURE() << "cannot write the feed";
    return nullptr;
  }
  if (load) {
    if (!folder->Load()) return nullptr;
  } else {
    const std::u16string library(platform::LibraryFileName());
    if (!platform::CopyFileReplace(BuiltLibrary(false), folder->File(library))) {
      ADD_FAILURE() << "cannot copy the library";
      return nullptr;
    }
  }
  return folder;
}

}  // namespace qv::test
