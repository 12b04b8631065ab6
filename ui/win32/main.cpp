// Quellmark.exe: the operator's window on Windows. It works in the current directory: the
// settings file, the firmware files and the event log are looked up there.
#include <windows.h>

#include <commctrl.h>

#include "ui/win32/QuellmarkDlg.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  {
    quellmark::ui::win32::CQuellmarkDlg dialog(instance);
    dialog.DoModal();
  }
  return 0;
}
