// Quellmark: the operator's window, or with --bench the bench window (several boards at once).
// It works in a bench's folder (ui/core/WindowFolder.h): the settings file, the firmware files, the
// record and the event log are looked up there.
#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

#include "QuellmarkVersion.h"
#include "ui/BenchDlg.h"
#include "ui/QuellmarkDlg.h"
#include "ui/core/WindowFolder.h"

int main(int argc, char** argv) {
  // Answered without a display.
  bool bench = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quellmark %s\n", QUELLMARK_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--bench") == 0) bench = true;
  }
  QApplication app(argc, argv);
  // No display name: the toolkit would append it to the caption, which must read exactly as the
  // template gives it.
  QApplication::setApplicationName("Quellmark");
  QApplication::setApplicationVersion(QUELLMARK_VERSION);
  QApplication::setDesktopFileName("quellmark");
  QApplication::setWindowIcon(QIcon(":/quellmark.png"));

  // The bench folder: named, the one it was started in, the one used last, or asked for.
  std::string problem;
  auto folder = quellmark::ui::WorkFolder(quellmark::ui::NamedFolder(argc, argv), problem);
  if (!problem.empty()) {
    QMessageBox::information(nullptr, "Quellmark", QString::fromStdString(problem));
  }
  if (!folder) {
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, "Quellmark: the bench folder");
    if (!chosen.isEmpty()) folder = std::filesystem::path(chosen.toStdString());
  }
  if (folder && !quellmark::ui::EnterFolder(*folder, problem)) {
    QMessageBox::information(nullptr, "Quellmark", QString::fromStdString(problem));
  }

  if (!bench) {
    // The main window; its menu may hand the folder over to the bench window.
    quellmark::ui::CQuellmarkDlg dialog;
    dialog.exec();
    bench = dialog.bench_requested();
  }
  if (bench) {
    quellmark::ui::CBenchDlg dialog;
    dialog.exec();
  }
  return 0;
}
