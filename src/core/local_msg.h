// The local insertion behind the AddLocalMsg export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Stores a local message whose "taxpayerNo" and "personAccount" were checked in `adapter`'s center,
// reports it to the host's new-message callback on the calling thread, writes "msgID=<id>" into the
// host's parameter buffer and passes the notice text on to the center. 0, or 2 when the center
// refused or is not there.
class CQuenvar;
int32_t AddLocalMessage(CQuenvar* adapter, const std::u16string& params,
                        std::u16string_view account, std::u16string_view taxpayerNo,
                        char* hostBuffer);

}  // namespace qv
