// Maps dialog units to pixels from a font's metrics, as dialog templates are laid out.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace quellmark::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString sample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    base_x_ = (metrics.horizontalAdvance(sample) / 26.0 + 1) / 2;
    base_y_ = metrics.height();
  }

  // Widens the horizontal unit so that `text_px` fits into `width_du` (texts that a font other
  // than the original one renders wider stay readable).
  void FitText(int text_px, int width_du) {
    const double needed = text_px * 4.0 / width_du;
    if (needed > base_x_) base_x_ = needed;
  }

  int X(int du) const { return static_cast<int>(du * base_x_ / 4 + 0.5); }
  int Y(int du) const { return static_cast<int>(du * base_y_ / 8 + 0.5); }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
  double base_x() const { return base_x_; }

 private:
  double base_x_;
  double base_y_;
};

}  // namespace quellmark::ui
