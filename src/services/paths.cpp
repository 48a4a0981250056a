// The library's own folder and the system common folder.
#include "services/paths.h"

#include "platform/platform.h"

namespace qv {

std::u16string LibraryFolder() { return platform::OwnModuleFolder(); }

std::u16string CDirectoryHelper::GetSysCommonPath() { return platform::SystemCommonFolder(); }

}  // namespace qv
