// Installs the regional configuration files named by diff/<area>/diff.ini beside the library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The manifest's sections, in the order the sync runs them.
inline constexpr const char16_t* kDiffSections[] = {u"Channel",   u"Config",   u"DB",  u"WebReader",
                                                    u"WebSurvey", u"Activity", u"Skin"};

// Where a sync for one area code takes its files from, found as the sync finds it; nothing is
// copied or changed.
struct AreaConfiguration {
  enum class Stop {
    kNone,             // the manifest is there: the seven sections run
    kNoAreaCode,       // the area code is empty
    kAreaCodeRefused,  // the code, or its two-character fallback, is not one plain folder name
    kNoDiffFolder,     // no diff folder beside the library
    kNoAreaFolder,     // neither the code's folder nor (for two characters or more) the fallback
    kNoManifest,       // the area folder has no diff.ini
  };
  Stop stop = Stop::kNone;
  std::u16string diffFolder;  // ending with a separator
  std::u16string areaFolder;  // ending with a separator; empty when none was chosen
  std::u16string manifest;    // empty when no area folder was chosen
  bool fallback = false;      // the area folder is the one of the code's first two characters
  std::vector<std::u16string> looked;  // the area folders looked for, in order
};
AreaConfiguration FindAreaConfiguration(const std::u16string& libraryFolder,
                                        const std::u16string& areaCode);

// What one section of a manifest copies, found as the sync finds it; nothing is copied.
struct SectionCopy {
  enum class Skip {
    kNone,             // it copies `source` to `destination`
    kNoManifest,       // the area folder or the manifest is missing
    kNoFileName,       // no "filename" (the section is not configured)
    kFileNameRefused,  // "filename" is absolute, names a drive or holds ".."
    kNoSource,         // the file is not in the area folder
    kNoDestPath,       // no "destpath"
    kDestPathRefused,  // "destpath" is absolute, names a drive or holds ".."
  };
  Skip skip = Skip::kNone;
  std::u16string fileName;           // as the manifest gives it
  std::u16string destPath;           // as the manifest gives it (read once the source is there)
  std::u16string source;             // once the file name is accepted
  std::u16string destination;        // once both values are accepted
  std::u16string destinationFolder;  // the folder copied into, ending with a separator
};
SectionCopy FindSectionCopy(const std::u16string& libraryFolder, const std::u16string& manifestPath,
                            const std::u16string& areaFolder, const std::u16string& section);

// Runs the seven sections in order; reports nothing. An area code that is not one plain folder
// name, or whose two-character fallback is not, runs no sync.
void SyncDiffFiles(const std::u16string& areaCode);

// One section: copies "filename" from the area folder to <library folder><destpath>/<filename>.
// A "filename" or "destpath" that is absolute, names a drive or holds a ".." component copies
// nothing. Before the copy, the temporary files that interrupted copies left in the destination's
// folder are removed, unless that folder is in `cleaned` (the folders one sync has cleaned
// already, to which it is added).
void SyncDiffSection(const std::u16string& manifestPath, const std::u16string& areaFolder,
                     const std::u16string& section, std::vector<std::u16string>* cleaned = nullptr);

// One plain folder name: no separator, no ':', not "." or "..", no control character.
bool IsPlainFolderName(std::u16string_view name);
// Relative, no drive and no ".." component (either separator counts).
bool IsConfinedRelativePath(std::u16string_view path);

}  // namespace qv
