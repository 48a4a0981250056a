// qvhost: see qvhost.h and `qvhost --help`.
#include <clocale>
#include <iostream>

#include "qvhost.h"

int main(int argc, char** argv) {
  // Parameters and texts are in the user's code page, as a host's would be.
  std::setlocale(LC_ALL, "");
  return qvhost::RunQvhost(argc, argv, std::cout);
}
