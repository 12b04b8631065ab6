#include "ui/win32/Win32QuellmarkDlg.h"

#include <commctrl.h>

#include <functional>

#include "serial/PortDiscovery.h"
#include "ui/core/DialogTemplate.h"
#include "ui/win32/DialogTemplateBuilder.h"
#include "ui/win32/Tips.h"

namespace quellmark::ui::win32 {
namespace {

// The main dialog: a visible pop-up with caption, system menu and sizing border, no minimise or
// maximise box, the shell font, a button on the task bar.
constexpr DialogFrame kMainFrame{kMainCaption,
                                 kMainWidth,
                                 kMainHeight,
                                 WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                     DS_SETFONT | DS_FIXEDSYS,
                                 WS_EX_APPWINDOW,
                                 kFontPoints,
                                 kFontName};

constexpr DialogFrame kAboutFrame{kAboutCaption,
                                  kAboutWidth,
                                  kAboutHeight,
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
                                      DS_FIXEDSYS,
                                  0,
                                  kFontPoints,
                                  kFontName};

constexpr DialogFrame kOperatorFrame{
    kOperatorCaption,
    kOperatorWidth,
    kOperatorHeight,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_FIXEDSYS,
    0,
    kFontPoints,
    kFontName};

COLORREF ColorOf(std::uint32_t rgb) {
  return static_cast<COLORREF>(rgb);  // 0x00BBGGRR, as the worker chooses it
}

// The main window while it runs, for the filter of its modal loop (one per program).
HWND main_window = nullptr;
HHOOK enter_filter = nullptr;

// Enter does nothing in the main window, wherever the focus is: the dialog manager would make it
// a click of the focused button (Exit, Go) or of IDOK, so a badge scanner's Enter outside the
// operator's prompt, or one typed after a port, would end the window or start or stop a job. Taken
// out of the dialog's loop before the dialog manager sees it; the prompt and the message boxes,
// windows of their own, keep theirs, and so does a menu's loop (the system menu opens by an Enter
// posted to the window).
LRESULT CALLBACK FilterEnter(int code, WPARAM wparam, LPARAM lparam) {
  const auto* msg = reinterpret_cast<const MSG*>(lparam);
  if (code == MSGF_DIALOGBOX && main_window != nullptr && msg != nullptr &&
      (msg->hwnd == main_window || IsChild(main_window, msg->hwnd)) &&
      (((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && msg->wParam == VK_RETURN) ||
       (msg->message == WM_CHAR && msg->wParam == L'\r'))) {
    return TRUE;
  }
  return CallNextHookEx(enter_filter, code, wparam, lparam);
}

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(hwnd, LOWORD(wparam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// The prompt's name: shown on opening, what was typed once OK (or Enter, as a scanner ends) is
// pressed.
struct OperatorPromptState {
  std::string name;
};

INT_PTR CALLBACK OperatorProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<OperatorPromptState*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
      state = reinterpret_cast<OperatorPromptState*>(lparam);
      const HWND edit = GetDlgItem(hwnd, kIdOperatorName);
      SetWindowTextW(edit, Widen(state->name).c_str());
      SendMessageW(edit, EM_SETSEL, 0, -1);  // a scan or a name typed replaces the last one
      SetFocus(edit);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK && state != nullptr) {
        const HWND edit = GetDlgItem(hwnd, kIdOperatorName);
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), int(text.size()))));
        state->name = Narrow(text);
        EndDialog(hwnd, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

void RunAboutBox(HINSTANCE instance, HWND owner) {
  static const DialogTemplateBuffer about(kAboutFrame, kAboutControls);
  DialogBoxIndirectParamW(instance, about.get(), owner, AboutProc, 0);
}

WindowOrder::Prompt OperatorPromptOver(HINSTANCE instance, const HWND* owner) {
  return [instance, owner](const std::string& current) -> std::optional<std::string> {
    static const DialogTemplateBuffer prompt(kOperatorFrame, kOperatorControls);
    OperatorPromptState state{current};
    if (DialogBoxIndirectParamW(instance, prompt.get(), *owner, OperatorProc,
                                reinterpret_cast<LPARAM>(&state)) != IDOK) {
      return std::nullopt;
    }
    return state.name;
  };
}

CQuellmarkDlg::CQuellmarkDlg(HINSTANCE instance)
    : instance_(instance),
      panel_(*this),
      core_(std::make_unique<DialogCore>(panel_)) {
  m_icon = LoadIconW(instance_, MAKEINTRESOURCEW(kIconResource));
  small_icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  status_brush_ = GetSysColorBrush(COLOR_WINDOW);
}

CQuellmarkDlg::~CQuellmarkDlg() {
  HaltWorker(0);
  if (small_icon_) DestroyIcon(small_icon_);
}

INT_PTR CQuellmarkDlg::DoModal() {
  static const DialogTemplateBuffer main(kMainFrame, kMainControls);
  thread_ = GetCurrentThreadId();
  return DialogBoxIndirectParamW(instance_, main.get(), nullptr, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CQuellmarkDlg::DialogProc(HWND hwnd, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* dlg = reinterpret_cast<CQuellmarkDlg*>(lparam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    dlg->hwnd_ = hwnd;
  }
  auto* dlg = reinterpret_cast<CQuellmarkDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  return dlg ? dlg->Handle(message, wparam, lparam) : FALSE;
}

INT_PTR CQuellmarkDlg::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      // The operator picks the port first; nothing the focus starts on ends the window by Enter.
      SetFocus(Item(kIdPort));
      return FALSE;  // the focus is set
    case WM_TIMER:
      if (wparam == kRefreshTimer) Refresh();
      return TRUE;
    case kRunOnDialogThread:
      (*reinterpret_cast<std::function<void()>*>(lparam))();
      return TRUE;
    case kAskOperator:
      AskOperator();
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == IDCANCEL && code == BN_CLICKED) {
        OnBnClickedExit();  // Exit, Esc and the close box
      } else if (id == IDOK && code == BN_CLICKED) {
        // The dialog's default command: nothing (Enter never reaches the dialog manager, below)
      } else if (id == kIdGo && code == BN_CLICKED) {
        OnBnClickedGo();
      } else if (id == kIdPort && code == CBN_DROPDOWN) {
        RefreshPortList();
      } else if ((id == kIdDemo || id == kIdFilter) && code == BN_CLICKED) {
        core_->RunDemoUpload(GetSelectedPortName());
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == static_cast<WPARAM>(kAboutCommand)) {
        OnSysCommand(wparam);
        return TRUE;
      }
      if ((wparam & 0xFFF0) == static_cast<WPARAM>(kOperatorCommand)) {
        AskOperator();
        return TRUE;
      }
      if ((wparam & 0xFFF0) == static_cast<WPARAM>(kBenchCommand)) {
        // The bench window takes the folder over: this window ends its worker and closes first.
        bench_requested_ = true;
        OnBnClickedExit();
        return TRUE;
      }
      return FALSE;  // moving, closing and the rest as usual
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == kIdStatus) {
        const HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, ColorOf(core_->status_color.load()));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<INT_PTR>(status_brush_);
      }
      return FALSE;
    case WM_PAINT:
      if (IsIconic(hwnd_)) {
        OnPaint();
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_icon);
    case WM_DESTROY:
      // Whatever ends the dialog, the worker is halted before the window goes.
      HaltWorker(0);
      if (enter_filter != nullptr) UnhookWindowsHookEx(enter_filter);
      enter_filter = nullptr;
      main_window = nullptr;
      return FALSE;
  }
  return FALSE;
}

void CQuellmarkDlg::OnInitDialog() {
  main_window = hwnd_;
  enter_filter = SetWindowsHookExW(WH_MSGFILTER, FilterEnter, nullptr, GetCurrentThreadId());
  // The operator's item, the bench window's, and the About item at the end of the system menu.
  if (HMENU menu = GetSystemMenu(hwnd_, FALSE)) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kOperatorCommand, Widen(kOperatorMenuText).c_str());
    AppendMenuW(menu, MF_STRING, kBenchCommand, Widen(kBenchMenuText).c_str());
    wchar_t text[128] = {};
    if (LoadStringW(instance_, kAboutMenuString, text, 128) > 0) {
      AppendMenuW(menu, MF_STRING, kAboutCommand, text);
    }
  }
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(small_icon_ ? small_icon_ : m_icon));
  core_->status_color = kStatusBlack;
  status_tip_ = AddTip(instance_, hwnd_, Item(kIdStatus));
  const auto moved_here = [this](const std::string& question) { return Question(question); };
  for (const auto& problem : core_->CheckSettings(moved_here)) Message(problem);
  if (const auto failed = core_->LoadProgram(); !failed.empty()) Message(failed);
  SetProgressRange();
  SendMessageW(Item(kIdProgress), PBM_SETPOS, 0, 0);
  spare_tip_ = AddTip(instance_, hwnd_, Item(kIdSpare));
  RefreshPortList();
  const int show = core_->IdControlsVisible() ? SW_SHOW : SW_HIDE;
  ShowWindow(Item(kIdDeviceIdLabel), show);
  ShowWindow(Item(kIdDeviceId), show);
  // The fields a work order sets show its values and stay as they are.
  for (const auto& c : kMainControls) {
    if (core_->order.Locks(c.id)) EnableWindow(Item(c.id), FALSE);
  }
  core_->StartWorker();
  SettingsToForm();
  if (const auto failed = core_->LoadFirmware(); !failed.empty()) Message(failed);
  // The caption, the progress bar and the order's line follow the job.
  SetTimer(hwnd_, kRefreshTimer, 100, nullptr);
  // On an order that wants boards, the operator names themselves once the window shows.
  if (core_->order.wants_boards()) PostMessageW(hwnd_, kAskOperator, 0, 0);
}

void CQuellmarkDlg::Refresh() {
  if (closing_) return;
  // The job ended while the operator was asked whether to stop it: closing is what they asked.
  if (asking_ && !core_->JobRunning()) AnswerYesForJobsEnded(hwnd_);
  if (ItemText(kIdGo) != core_->GoCaption()) SetItemText(kIdGo, core_->GoCaption());
  const HWND bar = Item(kIdProgress);
  const auto position = static_cast<WPARAM>(core_->ProgressPosition());
  if (static_cast<WPARAM>(SendMessageW(bar, PBM_GETPOS, 0, 0)) != position) {
    SendMessageW(bar, PBM_SETPOS, position, 0);
  }
  ShowFolderLine();
  if (const std::string notice = core_->TakeNotice(); !notice.empty()) Message(notice);
}

void CQuellmarkDlg::ShowFolderLine() {
  // The order, its count and the operator, and the folder the window works in, where the
  // operator sees them (the caption stays as it is).
  // Wrapped in its box; whole as the box's tip, should it be longer still.
  const std::string line = core_->order.Text();
  if (ItemText(kIdSpare) != line) {
    SetItemText(kIdSpare, line);
    SetTip(spare_tip_, hwnd_, Item(kIdSpare), line);
  }
}

void CQuellmarkDlg::AskOperator() {
  if (closing_) return;
  core_->AskOperator(OperatorPromptOver(instance_, &hwnd_),
                     [this](const std::string& text) { Message(text); });
  ShowFolderLine();
}

void CQuellmarkDlg::Message(const std::string& text) const {
  MessageBoxW(hwnd_, Widen(text).c_str(), Widen(kApplicationName).c_str(), MB_OK);
}

bool CQuellmarkDlg::Question(const std::string& text) const {
  return AskYesNo(hwnd_, text);
}

std::string CQuellmarkDlg::ItemText(int id) const {
  const HWND item = Item(id);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), int(text.size()))));
  return Narrow(text);
}

void CQuellmarkDlg::SetItemText(int id, const std::string& text) const {
  SetWindowTextW(Item(id), Widen(text).c_str());
}

void CQuellmarkDlg::RefreshPortList() {
  const HWND combo = Item(kIdPort);
  const PortList list = quellmark::RefreshPortList();
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const auto& item : list.items) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
  }
  // The combo box keeps its own sorted order: its last item is selected.
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  SendMessageW(combo, CB_SETCURSEL, count > 0 ? static_cast<WPARAM>(count - 1) : WPARAM(-1), 0);
}

std::string CQuellmarkDlg::GetSelectedPortName() const {
  return PortNameFromBox(ItemText(kIdPort));
}

void CQuellmarkDlg::SettingsToForm() {
  const DeviceValues s = core_->settings.values();
  // The lists, with no item selected: the text shows the value whether or not it is listed.
  const auto fill = [this](int id, const auto& values) {
    SendMessageW(Item(id), CB_RESETCONTENT, 0, 0);
    for (auto v : values) {
      SendMessageW(Item(id), CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(std::to_wstring(static_cast<int>(v)).c_str()));
    }
  };
  fill(kIdBaud, s.baudrate_list);
  fill(kIdProto, s.proto_list);
  DialogCore::WriteForm(core_->ShownForm(),
                        [this](int id, const std::string& text) { SetItemText(id, text); });
  ShowFolderLine();
}

FormFields CQuellmarkDlg::ReadForm() const {
  return DialogCore::ReadForm([this](int id) { return ItemText(id); });
}

void CQuellmarkDlg::ShowStatus(const std::string& text) {
  SetItemText(kIdStatus, text);
  InvalidateRect(Item(kIdStatus), nullptr, TRUE);  // painted in the colour chosen last
  SetTip(status_tip_, hwnd_, Item(kIdStatus), text);
}

void CQuellmarkDlg::SetProgressRange() {
  SendMessageW(Item(kIdProgress), PBM_SETRANGE, 0, MAKELPARAM(0, core_->ProgressUpper()));
}

void CQuellmarkDlg::OnBnClickedGo() {
  if (closing_) return;
  core_->PressGo(OperatorPromptOver(instance_, &hwnd_),
                 [this](const std::string& text) { Message(text); });
  Refresh();
}

void CQuellmarkDlg::HaltWorker(int min_ms) {
  core_->HaltWorker(min_ms, [] {
    // Only the worker's calls are carried out meanwhile, not the operator's input.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  });
}

void CQuellmarkDlg::OnBnClickedExit() {
  if (closing_ || asking_) return;
  if (core_->JobRunning()) {
    // The board in the port would be left half done: the operator says so first.
    asking_ = true;
    const bool close = Question(DialogCore::kCloseQuestion);
    asking_ = false;
    if (!close) return;
  }
  closing_ = true;
  KillTimer(hwnd_, kRefreshTimer);
  HaltWorker(500);
  EndDialog(hwnd_, IDCANCEL);
}

void CQuellmarkDlg::OnSysCommand(WPARAM) {
  RunAboutBox(instance_, hwnd_);
}

void CQuellmarkDlg::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(hwnd_, &paint);
  SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(hwnd_, &client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_icon);
  EndPaint(hwnd_, &paint);
}

// ---- The panel -----------------------------------------------------------------------------

template <typename Fn>
auto DialogPanel::OnDialogThread(Fn fn) -> decltype(fn()) {
  using Result = decltype(fn());
  if (GetCurrentThreadId() == dlg_.thread_ || dlg_.hwnd_ == nullptr) return fn();
  if constexpr (std::is_void_v<Result>) {
    std::function<void()> call = fn;
    SendMessageW(dlg_.hwnd_, kRunOnDialogThread, 0, reinterpret_cast<LPARAM>(&call));
  } else {
    Result result{};
    std::function<void()> call = [&] { result = fn(); };
    SendMessageW(dlg_.hwnd_, kRunOnDialogThread, 0, reinterpret_cast<LPARAM>(&call));
    return result;
  }
}

FormFields DialogPanel::ReadForm() {
  return OnDialogThread([this] { return dlg_.ReadForm(); });
}

std::int32_t DialogPanel::SettingsToForm() {
  OnDialogThread([this] { dlg_.SettingsToForm(); });
  return 0;
}

void DialogPanel::ShowStatus(const std::string& text) {
  OnDialogThread([this, text] { dlg_.ShowStatus(text); });
}

void DialogPanel::SetStatusColor(std::uint32_t color) {
  dlg_.core_->status_color = color;
}

bool DialogPanel::OnlyUpdateConfig() {
  return OnDialogThread(
      [this] { return SendMessageW(dlg_.Item(kIdOnlyConfig), BM_GETCHECK, 0, 0) != BST_UNCHECKED; });
}

void DialogPanel::SetProgressRange() {
  OnDialogThread([this] { dlg_.SetProgressRange(); });
}

std::string DialogPanel::GetSelectedPortName() {
  return OnDialogThread([this] { return dlg_.GetSelectedPortName(); });
}

void DialogPanel::Alert(const std::string& text) {
  OnDialogThread([this, text] { dlg_.Message(text); });
}

bool DialogPanel::Confirm(const std::string& text) {
  return OnDialogThread([this, text] { return dlg_.Question(text); });
}

}  // namespace quellmark::ui::win32
