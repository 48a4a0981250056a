// The library keeps no replaced backup; test builds link their own definition in place of this
// one (its own object, so that the archive's is never pulled in beside theirs).
#include "platform/log_backend.h"

namespace qv::platform::log_backend {

void BeforeBackupReplaced(const std::u16string&) {}

}  // namespace qv::platform::log_backend
