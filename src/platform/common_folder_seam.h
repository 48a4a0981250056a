// The replaceable system common folder of test builds (the test variant of the library and the
// fuzzers), which link common_folder_seam.cpp in place of common_folder.cpp. The library itself
// has no such seam.
#pragma once

#include <string>

namespace qv::platform {

// From now on SystemCommonFolder() answers `folder`; empty restores the system's folder.
void SetSystemCommonFolderForTesting(const std::u16string& folder);

}  // namespace qv::platform
