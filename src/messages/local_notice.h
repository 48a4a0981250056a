// The notice a local insertion passes on to the center.
#pragma once

#include <string>

namespace qv {

// "%s;%s;" of the parameters and "msgID=<id>", with every "bizType" turned into "bizCode".
std::u16string BuildLocalNotice(const std::u16string& params, const std::u16string& idText);

}  // namespace qv
