#pragma once

#include <QDialog>
#include <QString>

#include "ui/core/WindowOrder.h"

class QLineEdit;

namespace quellmark::ui {

// Asks who works at the bench: a name typed, or a badge scanned (the scanner types it and
// presses Enter, which is OK).
class COperatorDlg : public QDialog {
  Q_OBJECT
 public:
  explicit COperatorDlg(const QString& current, QWidget* parent = nullptr);
  QString typed() const;

  // The prompt as both windows open it, over `parent`.
  static WindowOrder::Prompt Over(QWidget* parent);

 private:
  QLineEdit* edit_ = nullptr;
};

}  // namespace quellmark::ui
