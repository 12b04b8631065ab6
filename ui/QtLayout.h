// A layout table drawn with Qt widgets: one widget per control, placed in dialog units of the
// dialog's font (widened where this font renders a text wider than its place), in the table's
// tab order. The main window and the bench window are both drawn by it.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <span>

#include "ui/DialogTemplate.h"

namespace quellmark::ui {

QString Utf8Text(const char* utf8);

// Draws `controls` on `dialog` and fixes its size; the widgets by control id. `make` may make a
// control's widget itself; nullptr leaves it to the usual one of its kind.
std::map<int, QWidget*> DrawLayout(QDialog& dialog, std::span<const ControlSpec> controls,
                                   int width_du, int height_du,
                                   const std::function<QWidget*(const ControlSpec&)>& make);

}  // namespace quellmark::ui
