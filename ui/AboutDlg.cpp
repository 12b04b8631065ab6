#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/core/DialogTemplate.h"

namespace quellmark::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("about");
  setWindowTitle(QString::fromUtf8(kAboutCaption));
  QFont font = this->font();
  font.setPointSize(kFontPoints);
  setFont(font);
  DialogUnits du(font);
  // A separate first pass, because every position and size below comes out of du: the label texts
  // are measured before any geometry is computed from it.
  for (const auto& c : kAboutControls) {
    if (c.kind == ControlKind::kLabel) {
      du.FitText(QFontMetrics(font).horizontalAdvance(QString::fromUtf8(c.text)), c.w);
    }
  }

  for (const auto& c : kAboutControls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kIcon: {
        auto* icon = new QLabel(this);
        icon->setObjectName("aboutIcon");
        icon->setPixmap(QIcon(":/quellmark.png").pixmap(du.X(c.w), du.Y(c.h)));
        w = icon;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(QString::fromUtf8(c.text), this);
        label->setObjectName("aboutText");
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
      }
      // Any kind other than icon or label becomes a button that closes the dialog; only
      // kDefPushButton also answers Enter.
      default: {
        auto* ok = new QPushButton(QString::fromUtf8(c.text), this);
        ok->setObjectName(QString("id%1").arg(c.id));
        ok->setProperty("controlId", c.id);
        ok->setDefault(c.kind == ControlKind::kDefPushButton);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        w = ok;
        break;
      }
    }
    w->setGeometry(du.Rect(c.x, c.y, c.w, c.h));
  }
  setFixedSize(du.X(kAboutWidth), du.Y(kAboutHeight));
}

}  // namespace quellmark::ui
