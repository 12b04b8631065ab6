// The bench window on Windows: a native dialog made from the bench's layout table at run time,
// on the same core (ui/BenchCore) as the Linux window, with its own message loop so that a slot's
// number key reaches it wherever the focus is not in a field that takes the digit.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "ui/core/BenchCore.h"

namespace quellmark::ui::win32 {

// The tile's colour (0x00BBGGRR) + 1, kept as a property of the tile's window for whoever reads
// the window from outside (a test, an accessibility tool).
inline constexpr const wchar_t* kTileColourProperty = L"QuellmarkTileColour";

class CBenchDlg {
 public:
  explicit CBenchDlg(HINSTANCE instance);
  ~CBenchDlg();
  CBenchDlg(const CBenchDlg&) = delete;
  CBenchDlg& operator=(const CBenchDlg&) = delete;

  // Runs the window until Esc, Exit or the close box.
  void DoModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void OnInitDialog();
  void OnGo();
  // A slot's number key or a click on its tile: starts the slot, or stops its job.
  void OnSlot(std::size_t slot);
  // A slot's hands-free switch, or with kBenchSlots the one for every slot.
  void OnHandsFree(std::size_t slot, bool on);
  void OnExit();
  void Refresh();
  void DrawTile(const DRAWITEMSTRUCT& item);
  void FillPortChoices(int id);
  void TakeSlots();
  // A slot's port chosen from its list.
  void TakeChoice(int id);
  void WriteForm(const FormFields& form);
  FormFields ReadForm() const;
  bool OnlyConfig() const;
  void Tell(const std::string& problem);
  // The spare box: the work order, its count and the operator, then the folder.
  void ShowFolderLine();
  void AskOperator();
  // On an order: an operator is named before boards start (asked when none is).
  bool ReadyToStart();

  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  std::string ItemText(int id) const;
  void SetItemText(int id, const std::string& text) const;

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HWND spare_tip_ = nullptr;
  bool done_ = false;
  bool asking_ = false;  // the question before closing is open
  std::unique_ptr<BenchCore> core_;
};

}  // namespace quellmark::ui::win32
