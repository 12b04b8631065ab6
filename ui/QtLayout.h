// A layout table drawn with Qt widgets: one widget per control, placed in dialog units of the
// dialog's font (widened where this font renders a text wider than its place), in the table's
// tab order. The main window and the bench window are both drawn by it.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <span>

#include "ui/core/DialogTemplate.h"

namespace quellmark::ui {

QString Utf8Text(const char* utf8);

// Asks `question` over `parent` (No the default) before a window closes while `running` says its
// jobs run; a question whose jobs have all ended meanwhile is answered Yes by itself (what the
// operator asked for is then what happens, and nothing is left to stop).
bool AskWhileRunning(QWidget* parent, const QString& question, const std::function<bool()>& running);

// Shows `text` in a one-line box, whole where it fits; where it does not, cut with "…" at its end
// (never cut without a sign), and whole as the box's tip either way.
void ShowWhole(QLineEdit& box, const QString& text);

// Draws `controls` on `dialog` and fixes its size; the widgets by control id. `make` may make a
// control's widget itself; nullptr leaves it to the usual one of its kind.
std::map<int, QWidget*> DrawLayout(QDialog& dialog, std::span<const ControlSpec> controls,
                                   int width_du, int height_du,
                                   const std::function<QWidget*(const ControlSpec&)>& make);

}  // namespace quellmark::ui
