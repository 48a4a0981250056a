// The library's own folder and the system common folder.
#include "utility/paths.h"

#include "platform/platform.h"

namespace qv {

std::u16string LibraryFolder() { return platform::OwnModuleFolder(); }

std::u16string CDirectoryHelper::GetSysCommonPath() { return platform::SystemCommonFolder(); }

}  // namespace qv
