// The configuration sync: the files diff.ini names for the area, copied into the library folder.
#include "config/diff_sync.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

bool IsPlainFolderName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    // Characters outside ASCII pass, so a folder name in any script is accepted.
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsConfinedRelativePath(std::u16string_view path) {
  // An empty path counts as confined; FindSectionCopy turns empty values away itself before it
  // asks.
  if (path.empty()) return true;
  if (path.front() == u'\\' || path.front() == u'/') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;  // drive or stream
  size_t start = 0;
  // Whole components are compared, so "a..b" passes while "a/../b" yields "a", then "..", and is
  // refused. With a trailing separator, start equals the size and the last component is empty,
  // which substr still allows.
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (path.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

AreaConfiguration FindAreaConfiguration(const std::u16string& libraryFolder,
                                        const std::u16string& areaCode) {
  using Stop = AreaConfiguration::Stop;
  AreaConfiguration found;
  found.diffFolder = libraryFolder + u"diff" + platform::kPathSeparator;
  const std::u16string& diff = found.diffFolder;
  if (areaCode.empty()) {
    found.stop = Stop::kNoAreaCode;
  } else if (!IsPlainFolderName(areaCode)) {
    found.stop = Stop::kAreaCodeRefused;
  } else if (!platform::PathExists(diff)) {
    // The push runs in the if's initializer, before the test, so a folder that turns out to be
    // missing is listed too.
    found.stop = Stop::kNoDiffFolder;
  } else if (found.looked.push_back(diff + areaCode); platform::PathExists(diff + areaCode)) {
    found.areaFolder = diff + areaCode + platform::kPathSeparator;
  } else if (areaCode.size() < 2) {
    // A one-character code has no shorter form to try. A longer one falls back to its first two
    // characters: "1234" looks for "1234", then "12". A two-character code looks for the same
    // folder twice.
    found.stop = Stop::kNoAreaFolder;
  } else if (const std::u16string two = areaCode.substr(0, 2); !IsPlainFolderName(two)) {
    // A code such as "..5" is a plain name, but its first two characters are "..", which would
    // lead out of the diff folder.
    found.stop = Stop::kAreaCodeRefused;  // the fallback must not escape either
  } else if (found.looked.push_back(diff + two); !platform::PathExists(diff + two)) {
    found.stop = Stop::kNoAreaFolder;
  } else {
    found.areaFolder = diff + two + platform::kPathSeparator;
    found.fallback = true;
  }
  // Every stop set above leaves the area folder empty, so this one test covers them all.
  if (found.areaFolder.empty()) return found;
  found.manifest = found.areaFolder + u"diff.ini";
  // The folder and manifest paths stay filled in with this stop, so a caller can name the missing
  // file.
  if (!platform::PathExists(found.manifest)) found.stop = Stop::kNoManifest;
  return found;
}

SectionCopy FindSectionCopy(const std::u16string& libraryFolder, const std::u16string& manifestPath,
                            const std::u16string& areaFolder, const std::u16string& section) {
  using Skip = SectionCopy::Skip;
  SectionCopy copy;
  // Returns the record with the fields found up to the skip, which shows how far the section got.
  auto skipped = [&copy](Skip why) {
    copy.skip = why;
    return copy;
  };
  if (!platform::PathExists(areaFolder) || !platform::PathExists(manifestPath)) {
    return skipped(Skip::kNoManifest);
  }
  copy.fileName = platform::ReadIniString(section, u"filename", manifestPath);
  if (copy.fileName.empty()) return skipped(Skip::kNoFileName);
  // The check comes before the name is joined to a folder, so a refused name never reaches the
  // disk.
  if (!IsConfinedRelativePath(copy.fileName)) return skipped(Skip::kFileNameRefused);
  const std::u16string fileName = platform::NativeSeparators(copy.fileName);
  copy.source = areaFolder + fileName;
  if (!platform::PathExists(copy.source)) return skipped(Skip::kNoSource);
  copy.destPath = platform::ReadIniString(section, u"destpath", manifestPath);
  if (copy.destPath.empty()) return skipped(Skip::kNoDestPath);
  if (!IsConfinedRelativePath(copy.destPath)) return skipped(Skip::kDestPathRefused);
  // The file name keeps its own subfolders: "cfg" and "a/b.ini" give "cfg/a/b.ini" below the
  // library folder, and the destination folder then ends in "cfg/a/".
  copy.destination = libraryFolder + platform::NativeSeparators(copy.destPath) +
                     platform::kPathSeparator + fileName;
  // The folder of the file name's last separator: POSIX has turned every backslash into '/',
  // Windows takes either.
  copy.destinationFolder = copy.destination.substr(0, copy.destination.find_last_of(u"\\/") + 1);
  return copy;
}

void SyncDiffFiles(const std::u16string& areaCode) {
  const AreaConfiguration area = FindAreaConfiguration(LibraryFolder(), areaCode);
  if (area.stop != AreaConfiguration::Stop::kNone) return;
  // Shared by all sections of this run, so a later section does not clean a folder that an earlier
  // one has just copied into.
  std::vector<std::u16string> cleaned;
  for (const char16_t* section : kDiffSections) {
    SyncDiffSection(area.manifest, area.areaFolder, section, &cleaned);
  }
}

void SyncDiffSection(const std::u16string& manifestPath, const std::u16string& areaFolder,
                     const std::u16string& section, std::vector<std::u16string>* cleaned) {
  const SectionCopy copy = FindSectionCopy(LibraryFolder(), manifestPath, areaFolder, section);
  if (copy.skip != SectionCopy::Skip::kNone) return;
  // Temporary files that a copy dying part way (a crash) left in the folder copied into go first,
  // once a sync for each folder.
  const std::u16string& folder = copy.destinationFolder;
  // Without a list the folder is cleaned on every call. Folders are compared as text, so another
  // spelling of the same folder is cleaned again.
  if (cleaned == nullptr || std::find(cleaned->begin(), cleaned->end(), folder) == cleaned->end()) {
    platform::RemoveStaleCopies(folder);
    if (cleaned != nullptr) cleaned->push_back(folder);
  }
  platform::CopyFileReplace(copy.source, copy.destination);  // a failed copy is not reported
}

}  // namespace qv
