// Quellmark: the operator's window. It works in the current directory: the settings file, the
// firmware files and the event log are looked up there.
#include <QApplication>
#include <QIcon>

#include "ui/QuellmarkDlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // No display name: the toolkit would append it to the caption, which must read exactly as the
  // template gives it.
  QApplication::setApplicationName("Quellmark");
  QApplication::setApplicationVersion("0.2.0.0");
  QApplication::setDesktopFileName("quellmark");
  QApplication::setWindowIcon(QIcon(":/quellmark.png"));

  quellmark::ui::CQuellmarkDlg dialog;
  dialog.exec();
  return 0;
}
