// main() of every test executable: the process runs in a UTF-8 locale on POSIX, as hosts there
// do, so narrow texts are UTF-8; under Wine the code page comes from the environment.
#include <gtest/gtest.h>

#include <clocale>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "test_library.h"

int main(int argc, char** argv) {
#if !defined(_WIN32)
  std::setlocale(LC_ALL, "C.UTF-8");
#endif
  ::testing::InitGoogleTest(&argc, argv);
  qv::test::RemoveStaleTestFolders();
  const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // Leak reports read the modules' symbols from the library copies in the test folders, so the
  // leak check runs while they still exist; then they go, or every run would leave gigabytes.
  const bool leaked = __lsan_do_recoverable_leak_check() != 0;
  qv::test::CleanUpTestFolders();
  return leaked ? 1 : result;
#else
  qv::test::CleanUpTestFolders();
  return result;
#endif
}
