// Quellmark: the operator's window. It works in the current directory: the settings file, the
// firmware files and the event log are looked up there.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "QuellmarkVersion.h"
#include "ui/QuellmarkDlg.h"

int main(int argc, char** argv) {
  // Answered without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quellmark %s\n", QUELLMARK_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  // No display name: the toolkit would append it to the caption, which must read exactly as the
  // template gives it.
  QApplication::setApplicationName("Quellmark");
  QApplication::setApplicationVersion(QUELLMARK_VERSION);
  QApplication::setDesktopFileName("quellmark");
  QApplication::setWindowIcon(QIcon(":/quellmark.png"));

  quellmark::ui::CQuellmarkDlg dialog;
  dialog.exec();
  return 0;
}
