// The area code, read from the common folder's OrvCommon.ini.
#include "config/area_code.h"

#include "platform/platform.h"
#include "utility/paths.h"

namespace qv {

std::u16string AreaCodeFile() { return CDirectoryHelper::GetSysCommonPath() + u"OrvCommon.ini"; }

std::u16string GetAreaCode() {
  std::u16string path = AreaCodeFile();
  if (!platform::PathExists(path)) return std::u16string();
  return platform::ReadIniString(u"Common", u"Areacode", path);
}

}  // namespace qv
