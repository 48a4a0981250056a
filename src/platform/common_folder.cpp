// The system common folder as the library ships it: the backend's answer. An object of its own,
// so that a test build can link common_folder_seam.cpp in its place.
#include "platform/platform.h"

namespace qv::platform {

std::u16string SystemCommonFolder() { return DefaultSystemCommonFolder(); }

}  // namespace qv::platform
