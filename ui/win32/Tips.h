// A box's text shown whole as its tip, whatever the box's width: the status line, the order's
// line. And a yes-or-no question, No the default, that a window may answer itself.
#pragma once

#include <windows.h>

#include <string>

namespace quellmark::ui::win32 {

// A tip window over `control` of `dialog`, empty until SetTip; nullptr when none could be made.
HWND AddTip(HINSTANCE instance, HWND dialog, HWND control);
// The tip of `control` shows `text` from now on (long texts wrap).
void SetTip(HWND tip, HWND dialog, HWND control, const std::string& text);

// Asks `question` over `owner`, No the default (a stray Enter never answers Yes): before a
// window closes while its jobs run, whether a copied folder is the bench, a repeated DeviceId.
bool AskYesNo(HWND owner, const std::string& question);
// The question AskYesNo keeps open over `owner` is answered Yes, as if the operator had:
// its jobs have all ended meanwhile (called from the owner's timer).
void AnswerYesForJobsEnded(HWND owner);

}  // namespace quellmark::ui::win32
