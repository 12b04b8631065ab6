#include "ui/QtLayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "ui/DialogUnits.h"

namespace quellmark::ui {

QString Utf8Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

bool AskWhileRunning(QWidget* parent, const QString& question, const std::function<bool()>& running) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &box, [&] {
    if (!running()) box.done(QMessageBox::Yes);
  });
  watch.start(100);
  return box.exec() == QMessageBox::Yes;
}

void ShowWhole(QLineEdit& box, const QString& text) {
  // The room for text inside the frame and its margins.
  const QMargins margins = box.textMargins();
  const int room = box.width() - margins.left() - margins.right() - 8;
  const QString shown = box.fontMetrics().elidedText(text, Qt::ElideRight, std::max(room, 0));
  // Only a new text is set, from its start: the window's timer shows the line ten times a second,
  // and the operator's selection in it (an order's name to copy) stays.
  if (box.text() != shown) {
    box.setText(shown);
    box.setCursorPosition(0);
  }
  if (box.toolTip() != text) box.setToolTip(text);
}

std::map<int, QWidget*> DrawLayout(QDialog& dialog, std::span<const ControlSpec> controls,
                                   int width_du, int height_du,
                                   const std::function<QWidget*(const ControlSpec&)>& make) {
  QFont font = dialog.font();
  font.setPointSize(kFontPoints);
  dialog.setFont(font);

  DialogUnits du(font);
  const QFontMetrics metrics(font);
  for (const auto& c : controls) {
    if ((c.kind == ControlKind::kLabel || c.kind == ControlKind::kCheckBox) && c.text[0] != '\0') {
      const int extra = c.kind == ControlKind::kCheckBox ? metrics.height() + 8 : 2;
      du.FitText(metrics.horizontalAdvance(Utf8Text(c.text)) + extra, c.w);
    }
  }

  std::map<int, QWidget*> widgets;
  QWidget* previous = nullptr;
  int label_index = 0;
  for (const auto& c : controls) {
    QWidget* w = make ? make(c) : nullptr;
    if (!w) {
      switch (c.kind) {
        case ControlKind::kPushButton:
        case ControlKind::kDefPushButton: {
          auto* button = new QPushButton(Utf8Text(c.text), &dialog);
          button->setAutoDefault(false);
          w = button;
          break;
        }
        case ControlKind::kComboSorted:
        case ControlKind::kCombo: {
          auto* combo = new QComboBox(&dialog);
          w = combo;
          break;
        }
        case ControlKind::kLabel:
        case ControlKind::kTile:
          w = new QLabel(Utf8Text(c.text), &dialog);
          break;
        case ControlKind::kEdit:
        case ControlKind::kMultiLineEdit:
          w = new QLineEdit(&dialog);
          break;
        case ControlKind::kWrappedEdit:
          w = new QLineEdit(&dialog);
          static_cast<QLineEdit*>(w)->setReadOnly(true);
          break;
        case ControlKind::kIcon:
          w = new QLabel(&dialog);
          break;
        case ControlKind::kProgress: {
          auto* bar = new QProgressBar(&dialog);
          bar->setTextVisible(false);
          w = bar;
          break;
        }
        case ControlKind::kCheckBox:
          w = new QCheckBox(Utf8Text(c.text), &dialog);
          break;
      }
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      combo->setEditable(true);
      // What the operator types is what is taken: no completion from the list ("5" must not
      // become "50").
      combo->setCompleter(nullptr);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setMaxVisibleItems(10);
    }
    // Combo boxes are placed at their edit field's height; the template's height is the list's.
    QRect rect = du.Rect(c.x, c.y, c.w, c.h);
    if (c.kind == ControlKind::kCombo || c.kind == ControlKind::kComboSorted) {
      rect.setHeight(std::max(du.Y(12), w->sizeHint().height()));
    }
    w->setGeometry(rect);
    w->setVisible(c.visible);
    if (c.id >= 0) {
      w->setObjectName(QString("id%1").arg(c.id));
      w->setProperty("controlId", c.id);
      widgets[c.id] = w;
    } else {
      w->setObjectName(QString("static%1").arg(label_index++));
    }
    if (c.id < 0 || c.kind == ControlKind::kLabel || c.kind == ControlKind::kTile ||
        c.kind == ControlKind::kProgress) {
      w->setFocusPolicy(Qt::NoFocus);
    }
    if (w->focusPolicy() != Qt::NoFocus) {
      if (previous) QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
  dialog.setFixedSize(du.X(width_du), du.Y(height_du));
  return widgets;
}

}  // namespace quellmark::ui
