// The configuration sync: the files diff.ini names for the area, copied into the library folder.
#include "config/diff_sync.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

namespace {

constexpr const char16_t* kSections[] = {u"Channel",   u"Config",   u"DB",  u"WebReader",
                                         u"WebSurvey", u"Activity", u"Skin"};

std::u16string DiffFolder() {
  std::u16string folder = LibraryFolder();
  folder += u"diff";
  folder += platform::kPathSeparator;
  return folder;
}

}  // namespace

bool IsPlainFolderName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsConfinedRelativePath(std::u16string_view path) {
  if (path.empty()) return true;
  if (path.front() == u'\\' || path.front() == u'/') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;  // drive or stream
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (path.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

void SyncDiffFiles(const std::u16string& areaCode) {
  if (areaCode.empty()) return;
  std::u16string diff = DiffFolder();
  if (!platform::PathExists(diff)) return;
  std::u16string area;
  if (IsPlainFolderName(areaCode) && platform::PathExists(diff + areaCode)) {
    area = diff + areaCode + platform::kPathSeparator;
  } else {
    if (areaCode.size() < 2) return;
    std::u16string two = areaCode.substr(0, 2);
    // A code that is not a plain name runs no sync, and its fallback must not escape either.
    if (!IsPlainFolderName(areaCode) || !IsPlainFolderName(two)) return;
    if (!platform::PathExists(diff + two)) return;
    area = diff + two + platform::kPathSeparator;
  }
  std::u16string manifest = area + u"diff.ini";
  if (!platform::PathExists(manifest)) return;
  std::vector<std::u16string> cleaned;
  for (const char16_t* section : kSections) SyncDiffSection(manifest, area, section, &cleaned);
}

void SyncDiffSection(const std::u16string& manifestPath, const std::u16string& areaFolder,
                     const std::u16string& section, std::vector<std::u16string>* cleaned) {
  if (!platform::PathExists(areaFolder) || !platform::PathExists(manifestPath)) return;
  std::u16string fileName = platform::ReadIniString(section, u"filename", manifestPath);
  if (fileName.empty() || !IsConfinedRelativePath(fileName)) return;
  fileName = platform::NativeSeparators(fileName);
  std::u16string source = areaFolder + fileName;
  if (!platform::PathExists(source)) return;
  std::u16string destPath = platform::ReadIniString(section, u"destpath", manifestPath);
  if (destPath.empty() || !IsConfinedRelativePath(destPath)) return;
  std::u16string destination =
      LibraryFolder() + platform::NativeSeparators(destPath) + platform::kPathSeparator + fileName;
  // Temporary files that a copy dying part way (a crash) left in the folder copied into go first,
  // once a sync for each folder (the folder of the file name's last separator: POSIX has turned
  // every backslash into '/', Windows takes either).
  const std::u16string folder = destination.substr(0, destination.find_last_of(u"\\/") + 1);
  if (cleaned == nullptr || std::find(cleaned->begin(), cleaned->end(), folder) == cleaned->end()) {
    platform::RemoveStaleCopies(folder);
    if (cleaned != nullptr) cleaned->push_back(folder);
  }
  platform::CopyFileReplace(source, destination);  // a failed copy is not reported
}

}  // namespace qv
