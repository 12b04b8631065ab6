#include "ui/OperatorDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/QtLayout.h"
#include "ui/core/DialogTemplate.h"

namespace quellmark::ui {

COperatorDlg::COperatorDlg(const QString& current, QWidget* parent) : QDialog(parent) {
  setObjectName("operator");
  setWindowTitle(Utf8Text(kOperatorCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  const auto controls =
      DrawLayout(*this, kOperatorControls, kOperatorWidth, kOperatorHeight, nullptr);
  edit_ = static_cast<QLineEdit*>(controls.at(kIdOperatorName));
  edit_->setText(current);
  edit_->selectAll();  // a scan or a name typed replaces the last one
  auto* ok = static_cast<QPushButton*>(controls.at(kIdOperatorOk));
  // DrawLayout turns autoDefault off, so without this line Enter in the name field would not press
  // OK.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(static_cast<QPushButton*>(controls.at(kIdOperatorCancel)), &QPushButton::clicked, this,
          &QDialog::reject);
  edit_->setFocus();
}

QString COperatorDlg::typed() const {
  return edit_->text();
}

WindowOrder::Prompt COperatorDlg::Over(QWidget* parent) {
  // Only the pointer is captured: `parent` must outlive the prompt.
  return [parent](const std::string& current) -> std::optional<std::string> {
    COperatorDlg dialog(QString::fromStdString(current), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.typed().toStdString();
  };
}

}  // namespace quellmark::ui
