#include "ui/error_display.h"

#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Widget tests need a QApplication; the offscreen platform lets them run
// without a display, on a developer's desktop and in CI alike.
// With VANTOR_TEST_AS_USER set (run as root), the tests run as that user
// with no capability, capturing through the capture helper as users do.
int main(int argc, char **argv) {
  if (const char *user = std::getenv("VANTOR_TEST_AS_USER"); user && *user) {
    std::string error;
    if (!DropToUserForTests(user, VANTOR_HELPER_PATH, error)) {
      std::fprintf(stderr, "cannot run the tests as %s: %s\n", user, error.c_str());
      return 1;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application with the general error display, as the program runs.
  TVantorApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
