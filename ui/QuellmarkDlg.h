// The operator's window on Linux (Qt 6): port selection, Go/Stop and Exit, "Only update config",
// the status line and the configuration values written to each board, drawn from the layout
// table.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "jobs/engine/JobWorker.h"
#include "jobs/engine/OperatorPanel.h"
#include "jobs/production/Form.h"
#include "settings/DeviceSettings.h"
#include "ui/core/WindowOrder.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quellmark::ui {

class DialogCore;

// The port combo box: refills itself every time its list drops down.
class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
 signals:
  void dropDown();
};

class DialogPanel;

class CQuellmarkDlg : public QDialog {
  Q_OBJECT
 public:
  // Shows a message (at start-up, or one the worker must not let pass unseen); by default a
  // modal box.
  using MessageBox = std::function<void(const QString&)>;

  explicit CQuellmarkDlg(MessageBox message_box = {}, QWidget* parent = nullptr);
  ~CQuellmarkDlg() override;

  // The control with a template id.
  QWidget* Control(int id) const;

  // Handlers.
  void OnBnClickedGo();
  void OnBnClickedExit();
  void OnPortDropDown();
  void OnUpdateDemo();
  void OnSysCommand(int command);

  // Port list and form.
  std::int32_t RefreshPortList();
  QString GetSelectedPortName() const;
  std::int32_t SettingsToForm();
  FormFields ReadForm() const;
  std::uint32_t statusColor() const;

  // The operator asked for the bench window (the window's menu): it opens once this one is gone.
  bool bench_requested() const { return bench_requested_; }

  DeviceSettings& settings();
  JobWorker& worker();
  OperatorPanel& panel();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void reject() override;
  void done(int result) override;

 private:
  friend class DialogPanel;

  void CreateControls();
  void OnInitDialog();
  void ShowStatus(const QString& text);
  // The spare box: the work order, its count and the operator, then the folder.
  void ShowFolderLine();
  // The timer: the Go button's caption, the progress bar and the order's line.
  void Refresh();
  // The operator's prompt, from the menu or at start on an order.
  void AskOperator();
  // The progress bar's range by the program file's size; an empty, still bar when that is 0.
  void SetProgressRange();
  // Stops the worker and waits for it, handling its pending calls meanwhile; at least `min_ms`.
  void HaltWorker(int min_ms);

  MessageBox message_box_;
  // A yes-or-no question (a repeated DeviceId); tests put their own answer here.
 public:
  std::function<bool(const QString&)> question_box_;
  // Asked before the window closes while a job runs (AskWhileRunning); tests answer it here.
  std::function<bool(const QString&)> close_question_;
  // Asks who works at the bench (the operator's prompt).
  WindowOrder::Prompt operator_prompt_;

 private:
  std::map<int, QWidget*> controls_;
  PortComboBox* m_portCombo = nullptr;
  QPushButton* m_goButton = nullptr;
  QProgressBar* m_progress = nullptr;
  QComboBox* m_baudCombo = nullptr;
  QComboBox* m_protoCombo = nullptr;
  QLineEdit* StatusLine = nullptr;
  QCheckBox* m_onlyConfigCheck = nullptr;

  std::unique_ptr<DialogPanel> panel_;
  std::unique_ptr<DialogCore> core_;
  bool closing_ = false;
  bool asking_ = false;  // the question before closing is open
  bool bench_requested_ = false;
  QTimer timer_;
};

// The dialog's side of the operator panel: every call from the worker thread is carried out on
// the dialog's thread, and the worker waits for it.
class DialogPanel : public OperatorPanel {
 public:
  explicit DialogPanel(CQuellmarkDlg& dlg) : dlg_(dlg) {}

  FormFields ReadForm() override;
  std::int32_t SettingsToForm() override;
  void ShowStatus(const std::string& text) override;
  void SetStatusColor(std::uint32_t color) override;
  bool OnlyUpdateConfig() override;
  void SetProgressRange() override;
  std::string GetSelectedPortName() override;
  void Alert(const std::string& text) override;
  bool Confirm(const std::string& text) override;

 private:
  template <typename Fn>
  auto OnDialogThread(Fn fn) -> decltype(fn());

  CQuellmarkDlg& dlg_;
};

}  // namespace quellmark::ui
