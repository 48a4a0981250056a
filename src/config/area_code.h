// The area code the configuration steps and the remote refresh use.
#pragma once

#include <string>

namespace qv {

// "Areacode" of section "Common" in "OrvCommon.ini" of the system common folder; empty when the
// file, the section or the key is missing. Read afresh on every call.
std::u16string GetAreaCode();

// The file GetAreaCode reads: "OrvCommon.ini" in the system common folder.
std::u16string AreaCodeFile();

}  // namespace qv
