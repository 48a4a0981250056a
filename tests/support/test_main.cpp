// main() of every integration test: the process runs in a UTF-8 locale on POSIX, as hosts there
// do, so narrow texts are UTF-8; under Wine the code page comes from the environment.
#include <gtest/gtest.h>

#include <clocale>

#include "test_library.h"

int main(int argc, char** argv) {
#if !defined(_WIN32)
  std::setlocale(LC_ALL, "C.UTF-8");
#endif
  ::testing::InitGoogleTest(&argc, argv);
  qv::test::RemoveStaleTestFolders();
  const int result = RUN_ALL_TESTS();
#if !defined(__SANITIZE_ADDRESS__)
  // Kept under ASan: leak reports at exit still read the modules' symbols from these files.
  qv::test::CleanUpTestFolders();
#endif
  return result;
}
