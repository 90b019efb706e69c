// The dialog tests: one QtTest class per dialog, run in turn under one application.
#include <QApplication>

#include "app/LanguageCatalogue.h"

namespace rle::dialogtest {
int RunUserPasswordTests(int argc, char** argv);
int RunCardTests(int argc, char** argv);
int RunAccessPointTests(int argc, char** argv);
int RunDeleteConfirmTests(int argc, char** argv);
int RunLayoutTests(int argc, char** argv);
int RunDialogAccessibilityTests(int argc, char** argv);
int RunLogViewTests(int argc, char** argv);
}  // namespace rle::dialogtest

// The catalogue is loaded and set to English first, because the tests compare widget texts with
// English sentences. Each runner adds its number of failed tests to one sum, and every runner is
// called even after an earlier failure. The exit code is cut to 0 or 1, since a raw count such as
// 256 can wrap to 0 on some platforms.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  rle::LoadLanguageCatalogue();
  rle::SetLanguage("EN");
  int failed = 0;
  failed += rle::dialogtest::RunUserPasswordTests(argc, argv);
  failed += rle::dialogtest::RunCardTests(argc, argv);
  failed += rle::dialogtest::RunAccessPointTests(argc, argv);
  failed += rle::dialogtest::RunDeleteConfirmTests(argc, argv);
  failed += rle::dialogtest::RunLayoutTests(argc, argv);
  failed += rle::dialogtest::RunDialogAccessibilityTests(argc, argv);
  failed += rle::dialogtest::RunLogViewTests(argc, argv);
  return failed == 0 ? 0 : 1;
}
