// qvhost: see qvhost.h and `qvhost --help`.
#include <clocale>
#include <iostream>

#include "platform/tool_platform.h"
#include "qvhost.h"

int main(int argc, char** argv) {
  // Parameters and texts are in the user's code page, as a host's would be.
  std::setlocale(LC_ALL, "");
  // Ctrl+C must not end qvhost with the library still holding the center: the stop request ends
  // the wait, and the main thread releases the library before it returns.
  qv::platform::CatchStopRequests(&qvhost::RequestStop);
  const int code = qvhost::RunQvhost(argc, argv, std::cout, std::cerr);
  std::cout.flush();
  qv::platform::StopRequestHandled();
  return code;
}
