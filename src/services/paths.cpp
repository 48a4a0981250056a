#include "services/paths.h"

#include "platform/platform.h"

namespace qv {

namespace {
const char kModuleAnchor = 0;  // any address inside this module
}

std::u16string GetDllPath(const std::u16string& /*moduleName*/) {
  return platform::ModuleFolderOf(&kModuleAnchor);
}

std::u16string CDirectoryHelper::GetSysCommonPath() { return platform::SystemCommonFolder(); }

}  // namespace qv
