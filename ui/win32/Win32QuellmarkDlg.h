// The operator's window on Windows: a native dialog made from the layout table at run time, with
// the window functions only (no toolkit), on the same core as the Linux window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "jobs/engine/OperatorPanel.h"
#include "ui/core/DialogCore.h"

namespace quellmark::ui::win32 {

// The message the worker sends to have a panel call carried out on the dialog's thread; its
// lParam points to the call. SendMessage returns once the dialog has carried it out.
inline constexpr UINT kRunOnDialogThread = WM_APP + 1;
// Posted at start on a work order: the operator's prompt, once the window shows.
inline constexpr UINT kAskOperator = WM_APP + 2;
// The timer that brings the caption, the progress bar and the order's line up to date.
inline constexpr UINT_PTR kRefreshTimer = 1;

class CQuellmarkDlg;

// The dialog's side of the operator panel: calls from the worker thread are sent to the dialog's
// thread as window messages, and the worker waits for each.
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

class CQuellmarkDlg {
 public:
  // Loads the settings of the working directory.
  explicit CQuellmarkDlg(HINSTANCE instance);
  ~CQuellmarkDlg();
  CQuellmarkDlg(const CQuellmarkDlg&) = delete;
  CQuellmarkDlg& operator=(const CQuellmarkDlg&) = delete;

  // Runs the dialog modally; its result (IDOK or IDCANCEL).
  INT_PTR DoModal();
  // The operator asked for the bench window (the system menu): it opens once this one is gone.
  bool bench_requested() const { return bench_requested_; }

 private:
  friend class DialogPanel;
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void OnInitDialog();
  void OnBnClickedGo();
  void OnBnClickedExit();
  // The timer: the Go button's caption, the progress bar and the order's line.
  void Refresh();
  void OnSysCommand(WPARAM command);
  void OnPaint();
  void RefreshPortList();
  std::string GetSelectedPortName() const;
  void SettingsToForm();
  FormFields ReadForm() const;
  // The spare box: the work order, its count and the operator, then the folder.
  void ShowFolderLine();
  void AskOperator();
  void ShowStatus(const std::string& text);
  void SetProgressRange();
  void Message(const std::string& text) const;
  bool Question(const std::string& text) const;
  void HaltWorker(int min_ms);

  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  std::string ItemText(int id) const;
  void SetItemText(int id, const std::string& text) const;

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  DWORD thread_ = 0;
  HICON m_icon = nullptr;
  HICON small_icon_ = nullptr;
  HBRUSH status_brush_ = nullptr;
  // Shows the status text whole over the status box, whatever its width.
  HWND status_tip_ = nullptr;
  HWND spare_tip_ = nullptr;
  bool closing_ = false;
  bool asking_ = false;  // the question before closing is open
  bool bench_requested_ = false;
  DialogPanel panel_;
  std::unique_ptr<DialogCore> core_;
};

// The About box, modal over `owner`.
void RunAboutBox(HINSTANCE instance, HWND owner);
// The operator's prompt, modal over the window `*owner` names when it is asked.
WindowOrder::Prompt OperatorPromptOver(HINSTANCE instance, const HWND* owner);

}  // namespace quellmark::ui::win32
