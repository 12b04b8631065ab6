// The bench window on Linux (Qt 6): the form once, and a slot per port with its switch, a tile
// read from two metres away, the identifier and the seconds; drawn from its layout table, on the
// bench engine that `quellmark-cli bench` runs as well.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "jobs/production/Form.h"
#include "ui/core/BenchCore.h"

namespace quellmark::ui {

// A slot's tile: its state's colour, a large line and a small one; a click starts the slot.
class SlotTile : public QWidget {
  Q_OBJECT
 public:
  explicit SlotTile(QWidget* parent);
  void Show(TileState state, const QString& large, const QString& small);
  TileState state() const { return state_; }
  const QString& large() const { return large_; }
  const QString& small() const { return small_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TileState state_ = TileState::kOff;
  QString large_;
  QString small_;
};

class CBenchDlg : public QDialog {
  Q_OBJECT
 public:
  using MessageBox = std::function<void(const QString&)>;

  explicit CBenchDlg(MessageBox message_box = {}, QWidget* parent = nullptr);
  ~CBenchDlg() override;

  QWidget* Control(int id) const;
  SlotTile* Tile(std::size_t slot) const;
  BenchCore& core() { return *core_; }

  // Enter and Go: a round on every idle slot that is on.
  void OnGo();
  // A slot's number key or a click on its tile: starts the slot, or stops its job.
  void OnSlot(std::size_t slot);
  // A slot's hands-free switch, or with kBenchSlots the one for every slot (which sets each).
  void OnHandsFree(std::size_t slot, bool on);
  // Esc, Exit and the close box: while slots run the operator is asked first; then every job
  // stops and the window closes.
  void OnExit();
  // The timer: the tiles, the round's line and today's counts as they stand.
  void Refresh();

  // Sounds once for a slot that went red; tests count them here.
  std::function<void()> beep;
  // A yes-or-no question (closing while slots run); No is the default. Tests answer it here.
  std::function<bool(const QString&)> question_box;
  // Asks who works at the bench (the operator's prompt).
  WindowOrder::Prompt operator_prompt;
  // The operator's prompt, from the window's menu or at start on an order.
  void AskOperator();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void CreateControls();
  void WriteForm(const FormFields& form);
  FormFields ReadForm() const;
  bool OnlyConfig() const;
  // Hands every slot's port box and switch to the core.
  void TakeSlots();
  void Tell(const std::string& problem);
  // The spare box: the work order, its count and the operator, then the folder.
  void ShowFolderLine();
  // On an order: an operator is named before boards start (asked when none is).
  bool ReadyToStart();

  MessageBox message_box_;
  std::map<int, QWidget*> controls_;
  std::unique_ptr<BenchCore> core_;
  QTimer timer_;
  bool closing_ = false;
  bool asking_ = false;  // the question before closing is open
};

}  // namespace quellmark::ui
