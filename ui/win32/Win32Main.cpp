// Quellmark.exe: the operator's window on Windows, or with /bench the bench window (several
// boards at once). It works in a bench's folder (ui/core/WindowFolder.h):
// the settings file, the firmware files, the record and the event log are looked up there.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "ui/core/WindowFolder.h"

#include "ui/win32/Win32BenchDlg.h"
#include "ui/win32/Win32QuellmarkDlg.h"

namespace {

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string text(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

void Say(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  MessageBoxW(nullptr, wide.c_str(), L"Quellmark", MB_OK);
}

// The bench folder: named (/folder DIR), the one it was started in, the one used last, or asked.
void EnterBenchFolder(const std::vector<std::string>& args) {
  const int argc = static_cast<int>(args.size());
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::string problem;
  auto folder =
      quellmark::ui::WorkFolder(quellmark::ui::NamedFolder(argc, argv.data()), problem);
  if (!problem.empty()) Say(problem);
  if (!folder) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW browse{};
    browse.lpszTitle = L"Quellmark: the bench folder";
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&browse)) {
      wchar_t path[MAX_PATH] = {};
      if (SHGetPathFromIDListW(list, path)) folder = std::filesystem::path(path);
      CoTaskMemFree(list);
    }
    CoUninitialize();
  }
  if (folder && !quellmark::ui::EnterFolder(*folder, problem)) Say(problem);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  bool bench = false;
  for (int i = 0; i < argc; ++i) {
    args.push_back(Utf8(wide[i]));
    if (i > 0 && (args.back() == "/bench" || args.back() == "--bench")) bench = true;
  }
  LocalFree(wide);
  EnterBenchFolder(args);
  if (!bench) {
    // The main window; its system menu may hand the folder over to the bench window.
    quellmark::ui::win32::CQuellmarkDlg dialog(instance);
    dialog.DoModal();
    bench = dialog.bench_requested();
  }
  if (bench) {
    quellmark::ui::win32::CBenchDlg dialog(instance);
    dialog.DoModal();
  }
  return 0;
}
