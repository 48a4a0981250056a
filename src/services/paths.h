// The library's own folder and the system common folder, as the center and the configuration steps
// expect them.
#pragma once

#include <string>

namespace qv {

// Folder, with its trailing separator, of the loaded library module. The name is the library's
// own ("Quenvar.dll"); it is resolved to the module that holds this code, so copies of the
// library loaded side by side each see their own folder.
std::u16string GetDllPath(const std::u16string& moduleName);

class CDirectoryHelper {
 public:
  // The system-wide common folder with its trailing separator.
  static std::u16string GetSysCommonPath();
};

}  // namespace qv
