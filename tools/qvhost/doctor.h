// qvhost doctor: checks an installation folder the way the library will see it, and changes
// nothing in it (no copy, no log entry, no lock file).
#pragma once

#include <ostream>

#include "cli.h"

namespace qvhost {

// One line per check, "ok", "warning" or "problem", with what it saw and, when something is
// wrong, what to do; with --json one object a line. kExitProblems when a check found a problem.
int CmdDoctor(const Options& options, std::ostream& out);

}  // namespace qvhost
