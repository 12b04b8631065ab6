#pragma once

#include <QDialog>

namespace quellmark::ui {

// Names the program and its version.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace quellmark::ui
