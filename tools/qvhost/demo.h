// qvhost's demo command.
#pragma once

#include "session.h"

namespace qvhost {

// The guided tour on a loaded session; it registers the callbacks itself as its first step.
int CmdDemo(Session& s);

}  // namespace qvhost
