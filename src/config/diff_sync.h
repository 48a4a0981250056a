// Installs the regional configuration files named by diff/<area>/diff.ini beside the library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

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
