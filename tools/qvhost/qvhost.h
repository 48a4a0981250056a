// qvhost: a host for trying out and reproducing calls on the Quenvar library. The whole tool is
// this one entry point, so tests can run it in-process; main() only sets the locale and turns
// Ctrl+C and the console's close event into RequestStop.
#ifndef QVHOST_QVHOST_H
#define QVHOST_QVHOST_H

#include <ostream>

#include "exit_codes.h"

namespace qvhost {

// Runs one qvhost command line. Output (notifications included) goes to `out` as UTF-8, errors
// to `err`. Before returning it calls Release, so no callback runs after it returns.
int RunQvhost(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Asks the running (or the next) RunQvhost to stop waiting, release the library and return. Any
// thread may call it, but not a signal handler.
void RequestStop();

}  // namespace qvhost

#endif  // QVHOST_QVHOST_H
