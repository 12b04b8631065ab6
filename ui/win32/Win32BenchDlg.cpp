#include "ui/win32/Win32BenchDlg.h"

#include <algorithm>

#include "ui/core/DialogCore.h"
#include "ui/core/DialogTemplate.h"
#include "ui/win32/DialogTemplateBuilder.h"
#include "ui/win32/Tips.h"
#include "ui/win32/Win32QuellmarkDlg.h"

namespace quellmark::ui::win32 {
namespace {

// A pop-up with caption, system menu and a button on the task bar, the shell font.
constexpr DialogFrame kBenchFrame{kBenchCaption,
                                  kBenchWidth,
                                  kBenchHeight,
                                  WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                      DS_SETFONT | DS_FIXEDSYS,
                                  WS_EX_APPWINDOW,
                                  kFontPoints,
                                  kFontName};

// True for a field that takes a typed digit (an edit, or a combo box's edit).
bool TakesDigits(HWND hwnd) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  if (lstrcmpiW(name, L"Edit") == 0) return true;
  return lstrcmpiW(name, L"ComboBox") == 0;
}

}  // namespace

CBenchDlg::CBenchDlg(HINSTANCE instance) : instance_(instance) {
  icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(kIconResource));
  core_ = std::make_unique<BenchCore>();
}

CBenchDlg::~CBenchDlg() {
  core_->Stop(kJoinTimeoutMs);
}

void CBenchDlg::DoModal() {
  static const DialogTemplateBuffer bench(kBenchFrame, kBenchControls);
  hwnd_ = CreateDialogIndirectParamW(instance_, bench.get(), nullptr, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
  if (!hwnd_) return;
  MSG msg;
  while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A slot's number key, wherever the focus is not in a field that takes the digit.
    if (msg.message == WM_KEYDOWN && msg.wParam >= '1' &&
        msg.wParam < '1' + static_cast<WPARAM>(kBenchSlots) && !TakesDigits(msg.hwnd) &&
        !TakesDigits(GetParent(msg.hwnd)) && IsChild(hwnd_, msg.hwnd)) {
      OnSlot(static_cast<std::size_t>(msg.wParam - '1'));
      continue;
    }
    // Enter starts a round wherever the focus is, as in the Linux window.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && IsChild(hwnd_, msg.hwnd)) {
      OnGo();
      continue;
    }
    if (!IsDialogMessageW(hwnd_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

INT_PTR CALLBACK CBenchDlg::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* dlg = reinterpret_cast<CBenchDlg*>(lparam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    dlg->hwnd_ = hwnd;
  }
  auto* dlg = reinterpret_cast<CBenchDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  return dlg ? dlg->Handle(message, wparam, lparam) : FALSE;
}

INT_PTR CBenchDlg::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      SetFocus(Item(kIdGo));
      return FALSE;  // the focus is set
    case WM_TIMER:
      if (wparam == kRefreshTimer) Refresh();
      return TRUE;
    case WM_DRAWITEM:
      DrawTile(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == IDCANCEL || (id == kIdExit && code == BN_CLICKED)) {
        OnExit();  // Exit, Esc and the close box
      } else if ((id == kIdGo || id == IDOK) && code == BN_CLICKED) {
        OnGo();  // Go, and Enter wherever the focus is
      } else if (const int tile = SlotOf(id, kIdSlotTile); tile >= 0 && code == STN_CLICKED) {
        OnSlot(static_cast<std::size_t>(tile));
      } else if (SlotOf(id, kIdSlotPort) >= 0 && code == CBN_DROPDOWN) {
        FillPortChoices(id);
      } else if (SlotOf(id, kIdSlotPort) >= 0 && code == CBN_SELENDOK) {
        TakeChoice(id);
      } else if (SlotOf(id, kIdSlotPort) >= 0 && code == CBN_KILLFOCUS) {
        TakeSlots();
      } else if (SlotOf(id, kIdSlotSwitch) >= 0 && code == BN_CLICKED) {
        TakeSlots();
      } else if (const int slot = SlotOf(id, kIdSlotHandsFree); slot >= 0 && code == BN_CLICKED) {
        OnHandsFree(static_cast<std::size_t>(slot),
                    SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED);
      } else if (id == kIdHandsFreeAll && code == BN_CLICKED) {
        OnHandsFree(kBenchSlots, SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED);
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case WM_CLOSE:
      OnExit();
      return TRUE;
    case kAskOperator:
      AskOperator();
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == static_cast<WPARAM>(kOperatorCommand)) {
        AskOperator();
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      KillTimer(hwnd_, kRefreshTimer);
      return FALSE;
  }
  return FALSE;
}

void CBenchDlg::OnInitDialog() {
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  for (int id : {kIdVersion, kIdSpare}) SendMessageW(Item(id), EM_SETREADONLY, TRUE, 0);
  if (HMENU menu = GetSystemMenu(hwnd_, FALSE)) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kOperatorCommand, Widen(kOperatorMenuText).c_str());
  }
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    const SlotView& s = core_->slot(i);
    SendMessageW(Item(kIdSlotSwitch + int(i)), BM_SETCHECK, s.on ? BST_CHECKED : BST_UNCHECKED, 0);
    SetItemText(kIdSlotPort + int(i), BenchCore::PortText(s.port));
  }
  const auto moved_here = [this](const std::string& question) {
    return AskYesNo(hwnd_, question);
  };
  for (const auto& problem : core_->Open(moved_here)) Tell(problem);
  const int show = core_->IdControlsVisible() ? SW_SHOW : SW_HIDE;
  ShowWindow(Item(kIdDeviceIdLabel), show);
  ShowWindow(Item(kIdDeviceId), show);
  const auto fill = [this](int id, const auto& values) {
    SendMessageW(Item(id), CB_RESETCONTENT, 0, 0);
    for (auto v : values) {
      SendMessageW(Item(id), CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(std::to_wstring(static_cast<int>(v)).c_str()));
    }
  };
  const DeviceValues values = core_->settings().values();
  fill(kIdBaud, values.baudrate_list);
  fill(kIdProto, values.proto_list);
  WriteForm(core_->Form());
  spare_tip_ = AddTip(instance_, hwnd_, Item(kIdSpare));
  ShowFolderLine();
  SetItemText(kIdBenchToday, core_->TodayText());
  Refresh();
  SetTimer(hwnd_, kRefreshTimer, 100, nullptr);
  // On an order that wants boards, the operator names themselves once the window shows.
  if (core_->order().wants_boards()) PostMessageW(hwnd_, kAskOperator, 0, 0);
}

void CBenchDlg::ShowFolderLine() {
  // Whole as the box's tip, should it be longer than the box.
  const std::string line = core_->order().Text();
  if (ItemText(kIdSpare) == line) return;
  SetItemText(kIdSpare, line);
  SetTip(spare_tip_, hwnd_, Item(kIdSpare), line);
}

void CBenchDlg::AskOperator() {
  if (done_) return;
  core_->AskOperator(OperatorPromptOver(instance_, &hwnd_),
                     [this](const std::string& text) { Tell(text); });
  ShowFolderLine();
}

bool CBenchDlg::ReadyToStart() {
  const bool ready = core_->ReadyToStart(OperatorPromptOver(instance_, &hwnd_),
                                         [this](const std::string& text) { Tell(text); });
  ShowFolderLine();
  return ready;
}

std::string CBenchDlg::ItemText(int id) const {
  const HWND item = Item(id);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), int(text.size()))));
  return Narrow(text);
}

void CBenchDlg::SetItemText(int id, const std::string& text) const {
  if (ItemText(id) != text) SetWindowTextW(Item(id), Widen(text).c_str());
}

void CBenchDlg::WriteForm(const FormFields& form) {
  DialogCore::WriteForm(form, [this](int id, const std::string& text) { SetItemText(id, text); });
}

FormFields CBenchDlg::ReadForm() const {
  return DialogCore::ReadForm([this](int id) { return ItemText(id); });
}

bool CBenchDlg::OnlyConfig() const {
  return SendMessageW(Item(kIdOnlyConfig), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CBenchDlg::FillPortChoices(int id) {
  const std::string text = ItemText(id);
  SendMessageW(Item(id), CB_RESETCONTENT, 0, 0);
  for (const auto& choice : BenchCore::PortChoices()) {
    SendMessageW(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(choice).c_str()));
  }
  SetWindowTextW(Item(id), Widen(text).c_str());
}

void CBenchDlg::TakeSlots() {
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    const bool on = SendMessageW(Item(kIdSlotSwitch + int(i)), BM_GETCHECK, 0, 0) == BST_CHECKED;
    core_->SetSlot(i, ItemText(kIdSlotPort + int(i)), on);
  }
  Refresh();
}

void CBenchDlg::TakeChoice(int id) {
  // The list's choice is in the edit field only after this notification: put it there now.
  const HWND combo = Item(id);
  const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (selected != CB_ERR) {
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, selected, 0);
    if (length != CB_ERR) {
      std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
      SendMessageW(combo, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(item.data()));
      item.resize(static_cast<std::size_t>(length));
      SetWindowTextW(combo, item.c_str());
    }
  }
  TakeSlots();
}

void CBenchDlg::Tell(const std::string& problem) {
  if (problem.empty()) return;
  MessageBoxW(hwnd_, Widen(problem).c_str(), Widen(kApplicationName).c_str(), MB_OK);
}

void CBenchDlg::OnGo() {
  if (done_ || !ReadyToStart()) return;
  TakeSlots();
  Tell(core_->StartRound(ReadForm(), OnlyConfig()));
  Refresh();
}

void CBenchDlg::OnSlot(std::size_t slot) {
  if (done_) return;
  if (!core_->StopSlot(slot)) {
    if (!ReadyToStart()) return;
    TakeSlots();
    Tell(core_->StartSlot(slot, ReadForm(), OnlyConfig()));
  }
  Refresh();
}

void CBenchDlg::OnHandsFree(std::size_t slot, bool on) {
  if (done_) return;
  // On an order the operator is named before boards start, as for Go.
  if (!on || ReadyToStart()) {
    if (on) TakeSlots();
    Tell(core_->SetHandsFree(slot, on, ReadForm(), OnlyConfig()));
  }
  // The switches as the core has them.
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    SendMessageW(Item(kIdSlotHandsFree + int(i)), BM_SETCHECK,
                 core_->slot(i).hands_free ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  SendMessageW(Item(kIdHandsFreeAll), BM_SETCHECK,
               core_->AllHandsFree() ? BST_CHECKED : BST_UNCHECKED, 0);
  Refresh();
}

void CBenchDlg::OnExit() {
  if (done_ || asking_) return;
  if (const std::string question = core_->CloseQuestion(); !question.empty()) {
    asking_ = true;
    const bool close = AskYesNo(hwnd_, question);
    asking_ = false;
    if (!close) return;
  }
  done_ = true;
  KillTimer(hwnd_, kRefreshTimer);
  core_->Stop(kJoinTimeoutMs);
  // Edits made to the settings file meanwhile were written over: said before the window goes.
  if (const auto edited = core_->settings().EditedOutsideText(); !edited.empty()) {
    Tell(edited + ".");
  }
  ShowWindow(hwnd_, SW_HIDE);
}

void CBenchDlg::Refresh() {
  bool ended = false;
  const auto red = core_->Poll(&ended);
  for (std::size_t i = 0; i < red.size(); ++i) MessageBeep(MB_ICONHAND);
  const bool running = core_->AnyRunning();
  // The jobs ended while the operator was asked whether to stop them: closing is what they asked.
  if (asking_ && !running) AnswerYesForJobsEnded(hwnd_);
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    const SlotView& s = core_->slot(i);
    const HWND tile = Item(kIdSlotTile + int(i));
    const std::string text = s.tile + "\n" + s.detail;
    const auto colour = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(TileColour(s.state)) + 1);
    if (ItemText(kIdSlotTile + int(i)) != text || GetPropW(tile, kTileColourProperty) != colour) {
      SetPropW(tile, kTileColourProperty, colour);
      SetWindowTextW(tile, Widen(text).c_str());
      InvalidateRect(tile, nullptr, TRUE);
    }
    SetItemText(kIdSlotId + int(i), s.id);
    SetItemText(kIdSlotSeconds + int(i), s.seconds);
    EnableWindow(Item(kIdSlotPort + int(i)), s.state != TileState::kRunning);
  }
  // The form belongs to the boards while they run; the fields a work order sets are its own.
  const WindowOrder& order = core_->order();
  for (const auto& c : kFormControls) EnableWindow(Item(c.id), !running && !order.Locks(c.id));
  EnableWindow(Item(kIdOnlyConfig), !running && !order.Locks(kIdOnlyConfig));
  SetItemText(kIdBenchRound, core_->RoundText());
  // The order's count as the line has it now (other benches take its places too).
  ShowFolderLine();
  if (ended) {
    SetItemText(kIdBenchToday, core_->TodayText());
    if (!running) SetItemText(kIdDeviceId, core_->Form().DeviceId);
  }
}

void CBenchDlg::DrawTile(const DRAWITEMSTRUCT& item) {
  const int slot = SlotOf(static_cast<int>(item.CtlID), kIdSlotTile);
  if (slot < 0) return;
  const SlotView& s = core_->slot(static_cast<std::size_t>(slot));
  const HDC dc = item.hDC;
  RECT area = item.rcItem;
  const HBRUSH fill = CreateSolidBrush(static_cast<COLORREF>(TileColour(s.state)));
  FillRect(dc, &area, fill);
  DeleteObject(fill);
  FrameRect(dc, &area, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  const bool dark = s.state == TileState::kGreen || s.state == TileState::kRed;
  SetTextColor(dc, dark ? RGB(255, 255, 255) : RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  const int height = area.bottom - area.top;
  RECT upper{area.left + 2, area.top, area.right - 2, area.top + height * 2 / 3};
  const std::wstring large = Widen(s.tile);
  // As large as the tile allows: an identifier fills it, a longer text is made to fit.
  HFONT font = nullptr;
  for (int size = std::max(10, height * 2 / 5); size >= 10; --size) {
    if (font) DeleteObject(font);
    font = CreateFontW(-size, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                       L"MS Shell Dlg");
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, large.c_str(), int(large.size()), &extent);
    SelectObject(dc, old);
    if (extent.cx <= upper.right - upper.left) break;
  }
  const HGDIOBJ old = SelectObject(dc, font);
  DrawTextW(dc, large.c_str(), int(large.size()), &upper,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  RECT lower{area.left + 3, upper.bottom, area.right - 3, area.bottom - 2};
  const std::wstring small = Widen(s.detail);
  DrawTextW(dc, small.c_str(), int(small.size()), &lower,
            DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, old);
  DeleteObject(font);
}

}  // namespace quellmark::ui::win32
