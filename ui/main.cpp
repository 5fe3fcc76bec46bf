#include "packet/text_separators.h"
#include "ui/error_display.h"
#include "ui/main_window.h"

#include <QIcon>

int main(int argc, char *argv[]) {
  TVantorApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantor"));
  // No display name: Qt would add it to every title ("Error — Vantor", and
  // to a translated window title); the language file's titles stand as
  // they are.
  QApplication::setDesktopFileName(QStringLiteral("vantor"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vantor/vantor.png")));
  LoadSystemTextSeparators();
  TfrmMain window;
  window.show();
  return QApplication::exec();
}
