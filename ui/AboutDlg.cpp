#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/DialogTemplate.h"
#include "ui/DialogUnits.h"

namespace quellmark::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("about");
  setWindowTitle(QString::fromUtf8(kAboutCaption));
  QFont font = this->font();
  font.setPointSize(kFontPoints);
  setFont(font);
  DialogUnits du(font);
  const QString text = QString::fromUtf8(kAboutText);
  du.FitText(QFontMetrics(font).horizontalAdvance(text), 114);

  auto* icon = new QLabel(this);
  icon->setObjectName("aboutIcon");
  icon->setPixmap(QIcon(":/quellmark.png").pixmap(du.X(21), du.Y(20)));
  icon->setGeometry(du.Rect(14, 14, 21, 20));
  auto* label = new QLabel(text, this);
  label->setObjectName("aboutText");
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(du.Rect(42, 14, 114, 8));
  auto* ok = new QPushButton(QString::fromUtf8(kAboutOk), this);
  ok->setObjectName("id1");
  ok->setProperty("controlId", 1);
  ok->setDefault(true);
  ok->setGeometry(du.Rect(113, 41, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(du.X(kAboutWidth), du.Y(kAboutHeight));
}

}  // namespace quellmark::ui
