// The library's own folder and the system common folder, as the center and the configuration steps
// expect them.
#pragma once

#include <string>

namespace qv {

// Folder, with its trailing separator, of the loaded library module: the module that holds this
// code, so copies of the library loaded side by side each see their own folder.
std::u16string LibraryFolder();

// The common folder's helper, a class of one call: named as the host contract documents it.
class CDirectoryHelper {
 public:
  // The system-wide common folder with its trailing separator.
  static std::u16string GetSysCommonPath();
};

}  // namespace qv
