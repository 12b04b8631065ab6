#include "ui/win32/Tips.h"

#include <commctrl.h>

#include "ui/core/DialogTemplate.h"
#include "ui/win32/DialogTemplateBuilder.h"

namespace quellmark::ui::win32 {

HWND AddTip(HINSTANCE instance, HWND dialog, HWND control) {
  const HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                   instance, nullptr);
  if (tip == nullptr) return nullptr;
  static wchar_t empty[] = L"";
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = empty;
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 640);  // long texts wrap
  return tip;
}

void SetTip(HWND tip, HWND dialog, HWND control, const std::string& text) {
  if (tip == nullptr) return;
  std::wstring wide = Widen(text);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = wide.data();
  SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

bool AskYesNo(HWND owner, const std::string& question) {
  return MessageBoxW(owner, Widen(question).c_str(), Widen(kApplicationName).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void AnswerYesForJobsEnded(HWND owner) {
  struct Search {
    HWND owner;
    HWND box;
  } search{owner, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (GetWindow(hwnd, GW_OWNER) != s->owner || std::wstring(name) != L"#32770") return TRUE;
        s->box = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.box != nullptr) PostMessageW(search.box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
}

}  // namespace quellmark::ui::win32
