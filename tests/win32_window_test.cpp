// The Windows operator window as the operator meets it: the real Quellmark.exe, copied alone into
// a folder of its own, driven from this separate process with window messages and keys as the
// dialog manager receives them. Runs under Wine on a virtual display; the whole job needs the
// simulated boards that the test command maps to COM ports (QUELLMARK_TEST_BOARD_PORT, the boot
// loader and firmware at 115200, its received image in QUELLMARK_TEST_BOARD_IMAGE;
// QUELLMARK_TEST_SILENT_PORT, a board that answers nothing).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/production/OrderBook.h"
#include "record/ProductionRecord.h"
#include "record/Sha256.h"
#include "support/SettingsAfterJob.h"
#include "ui/core/DialogTemplate.h"

namespace quellmark::ui {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& wide) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The text of a window of another process, asked of the window itself.
std::string TextOf(HWND hwnd) {
  wchar_t buffer[512] = {};
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000,
                      nullptr);
  return Narrow(buffer);
}

std::string ClassOf(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  std::string text = Narrow(name);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  while (Steady::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Quellmark.exe copied alone into a fresh folder, with the given files beside it, and started
// there.
class RunningWindow {
 public:
  explicit RunningWindow(const std::vector<std::pair<std::string, std::string>>& files = {},
                         const std::wstring& arguments = L"") {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path exe = fs::path(self).parent_path().parent_path() / "bin" / "Quellmark.exe";
    std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("quellmark-window-" + std::to_string(rng() % 1000000000));
    fs::create_directories(dir_);
    fs::copy_file(exe, dir_ / "Quellmark.exe");
    for (const auto& [name, bytes] : files) std::ofstream(dir_ / name, std::ios::binary) << bytes;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + (dir_ / "Quellmark.exe").wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              dir_.c_str(), &startup, &process_) != 0;
  }
  ~RunningWindow() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, 5000);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool started() const { return started_; }
  const fs::path& dir() const { return dir_; }

  // A visible top-level window of this process that `matches`; nullptr when there is none.
  HWND FindOwnWindow(const std::function<bool(HWND)>& matches) const {
    struct Search {
      DWORD pid;
      const std::function<bool(HWND)>* matches;
      HWND found;
    } search{process_.dwProcessId, &matches, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          if (pid != s->pid || !IsWindowVisible(hwnd) || !(*s->matches)(hwnd)) return TRUE;
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // Alt+Space on `dlg`: its system menu, open; nullptr when it did not open within 5 s.
  HWND OpenSystemMenu(HWND dlg) const {
    PostMessageW(dlg, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    HWND menu = nullptr;
    WaitFor(
        [&] {
          menu = FindOwnWindow([](HWND hwnd) { return ClassOf(hwnd) == "#32768"; });
          return menu != nullptr;
        },
        5000);
    return menu;
  }

  // A visible dialog of this process with the given caption; nullptr after `timeout_ms`.
  HWND FindDialog(const std::string& caption, int timeout_ms = 20000) const {
    const std::wstring wanted = Wide(caption);
    HWND found = nullptr;
    WaitFor(
        [&] {
          found = FindOwnWindow([&](HWND hwnd) {
            wchar_t text[256] = {};
            GetWindowTextW(hwnd, text, 256);
            return ClassOf(hwnd) == "#32770" && wanted == text;
          });
          return found != nullptr;
        },
        timeout_ms);
    return found;
  }

  HWND MainWindow() const { return FindDialog(kMainCaption); }

  // Answers a message box: its text, after pressing its OK button; empty when none came.
  std::string AnswerMessageBox(int timeout_ms = 20000) const {
    const HWND box = FindDialog(kApplicationName, timeout_ms);
    if (box == nullptr) return {};
    const std::string text = TextOf(GetDlgItem(box, 0xFFFF));
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    WaitFor([&] { return !IsWindow(box); }, 5000);
    return text;
  }

  // Presses a key where the dialog's keyboard focus is, as the dialog manager receives it.
  void PressKey(HWND dialog, UINT key) const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
    const HWND target = info.hwndFocus ? info.hwndFocus : dialog;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  }

  // Types text into an edit box, or a combo box's edit field, character by character.
  void Type(HWND control, const std::string& text) const {
    HWND edit = FindWindowExW(control, nullptr, L"Edit", nullptr);
    if (edit == nullptr) edit = control;
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : Wide(text)) SendMessageW(edit, WM_CHAR, c, 1);
  }

  // True when the process ended within `timeout_ms`.
  bool Exited(int timeout_ms) const {
    return WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
  }

 private:
  fs::path dir_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// The files of a bench where the window starts without a message.
std::vector<std::pair<std::string, std::string>> BenchFiles(std::string image = std::string(1024, 'i')) {
  return {{"Zkeb.dll", "BOOT"}, {"ZK900.zkhw", std::move(image)}, {"zktm.dll", std::string(20480, 'p')}};
}

bool IsTabStop(ControlKind kind) {
  return kind == ControlKind::kPushButton || kind == ControlKind::kDefPushButton ||
         kind == ControlKind::kComboSorted || kind == ControlKind::kCombo ||
         kind == ControlKind::kEdit || kind == ControlKind::kMultiLineEdit ||
         kind == ControlKind::kWrappedEdit || kind == ControlKind::kCheckBox;
}

const char* WindowClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton:
    case ControlKind::kCheckBox:
      return "button";
    case ControlKind::kComboSorted:
    case ControlKind::kCombo:
      return "combobox";
    case ControlKind::kEdit:
    case ControlKind::kMultiLineEdit:
    case ControlKind::kWrappedEdit:
      return "edit";
    case ControlKind::kProgress:
      return "msctls_progress32";
    default:
      return "static";
  }
}

// Alone in an empty folder: the two start-up messages, then the window as the table gives it.
TEST(Win32WindowTest, StartsAloneAndShowsTheTable) {
  RunningWindow window;
  ASSERT_TRUE(window.started());
  EXPECT_EQ(window.AnswerMessageBox(), "prog load failed!");
  EXPECT_EQ(window.AnswerMessageBox(), "zkhw load failed!");
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(dlg, caption, 64);
  EXPECT_EQ(Narrow(caption), "Quellmark V1.6");
  const LONG style = GetWindowLongW(dlg, GWL_STYLE);
  EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) && (style & WS_THICKFRAME));
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_APPWINDOW);

  // Every control of the table, by id, kind, text and visibility; the tab order is the table's.
  std::vector<int> expected_tabs;
  for (const auto& c : kMainControls) {
    if (c.id < 0) continue;
    const HWND item = GetDlgItem(dlg, c.id);
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_EQ(ClassOf(item), WindowClassOf(c.kind)) << c.id;
    const bool visible = c.visible && c.id != kIdDeviceId && c.id != kIdDeviceIdLabel;
    EXPECT_EQ(IsWindowVisible(item) != 0, visible) << c.id;
    if (c.kind == ControlKind::kPushButton || c.kind == ControlKind::kCheckBox ||
        c.kind == ControlKind::kLabel) {
      EXPECT_EQ(TextOf(item), c.text) << c.id;
    }
    if (visible && IsTabStop(c.kind)) expected_tabs.push_back(c.id);
  }
  std::vector<int> tabs;
  HWND at = GetNextDlgTabItem(dlg, nullptr, FALSE);
  for (std::size_t i = 0; at && i < 40; ++i) {
    tabs.push_back(GetDlgCtrlID(at));
    at = GetNextDlgTabItem(dlg, at, FALSE);
    if (!tabs.empty() && at && GetDlgCtrlID(at) == tabs.front()) break;
  }
  EXPECT_EQ(tabs, expected_tabs);
  // Exit is the first tab stop; the focus starts in the port box (where no Enter ends the
  // window). Where the window is the active one (under Wine another program's window may be),
  // the focus is seen there.
  ASSERT_FALSE(tabs.empty());
  EXPECT_EQ(tabs.front(), kIdExit);
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &focus);
  if (focus.hwndFocus != nullptr) {
    const HWND port = GetDlgItem(dlg, kIdPort);
    EXPECT_TRUE(focus.hwndFocus == port || GetParent(focus.hwndFocus) == port)
        << "the port box holds the focus, not " << GetDlgCtrlID(focus.hwndFocus);
  }

  // The form shows the defaults; without a program file the bar's range is 0..0.
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdBaud)), "9600");
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kIdBaud), CB_GETCOUNT, 0, 0), 10);
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kIdProto), CB_GETCOUNT, 0, 0), 20);
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdVersion)), "0.0");
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdTankHeight)), "1000");
  const HWND bar = GetDlgItem(dlg, kIdProgress);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  EXPECT_TRUE(fs::exists(window.dir() / "qmComConfig")) << "the settings were created";
  // ... as Windows files are: every line ends in CRLF.
  const std::string created = ReadBytes(window.dir() / "qmComConfig");
  EXPECT_NE(created.find("\r\nDeviceId=1\r\n"), std::string::npos) << created;
  for (std::size_t at = 0; (at = created.find('\n', at)) != std::string::npos; ++at) {
    EXPECT_TRUE(at > 0 && created[at - 1] == '\r') << "a bare LF at " << at;
  }
}

// The system menu's About item, chosen from the keyboard as Alt+Space, End and Enter choose it
// (its access key A is shared under Wine with Wine's own "About Wine" item, which stands before
// it); and a system command whose low four bits are set opens it too.
TEST(Win32WindowTest, AboutBoxFromTheSystemMenu) {
  RunningWindow window(BenchFiles());
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  const HWND menu = window.OpenSystemMenu(dlg);
  ASSERT_NE(menu, nullptr);
  // The last item, as the open menu receives the keys.
  for (const UINT key : {VK_END, VK_RETURN}) {
    PostMessageW(menu, WM_KEYDOWN, key, 1);
    PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
  }
  HWND about = window.FindDialog(kAboutCaption, 5000);
  ASSERT_NE(about, nullptr);
  // The application icon, the text and the OK button, in the table's order.
  const HWND icon = GetWindow(about, GW_CHILD);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GetWindowLongW(icon, GWL_STYLE) & SS_TYPEMASK, SS_ICON);
  EXPECT_NE(SendMessageW(icon, STM_GETICON, 0, 0), 0) << "icon 128 loaded";
  std::vector<std::string> texts;
  for (HWND child = GetWindow(icon, GW_HWNDNEXT); child; child = GetWindow(child, GW_HWNDNEXT)) {
    texts.push_back(TextOf(child));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{kAboutText, kAboutOk}));
  PostMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }, 5000));

  PostMessageW(dlg, WM_SYSCOMMAND, kAboutCommand | 0xF, 0);
  about = window.FindDialog(kAboutCaption, 5000);
  ASSERT_NE(about, nullptr);
  window.PressKey(about, VK_ESCAPE);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }, 5000));
  EXPECT_TRUE(IsWindow(dlg));

  // The item before About hands the folder over to the bench window: this window closes.
  const HWND bench_menu = window.OpenSystemMenu(dlg);
  ASSERT_NE(bench_menu, nullptr);
  for (const UINT key : {VK_END, VK_UP, VK_RETURN}) {
    PostMessageW(bench_menu, WM_KEYDOWN, key, 1);
    PostMessageW(bench_menu, WM_KEYUP, key, 0xC0000001);
  }
  const HWND bench = window.FindDialog(kBenchCaption, 10000);
  ASSERT_NE(bench, nullptr) << "no bench window";
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(dlg); }, 5000));
  window.PressKey(bench, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(10000));
}

// Esc and the close box end the program. Enter never does, nor does it start a job, wherever
// the focus is: in the port box, where it starts, on Exit, on Go.
TEST(Win32WindowTest, EscAndTheCloseBoxEndTheProgramEnterNever) {
  for (const char* way : {"esc", "close box"}) {
    RunningWindow window(BenchFiles());
    const HWND dlg = window.MainWindow();
    ASSERT_NE(dlg, nullptr) << way;
    if (std::string(way) == "esc") {
      window.PressKey(dlg, VK_ESCAPE);
    } else {
      PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    EXPECT_TRUE(window.Exited(5000)) << way;
  }
  RunningWindow window(BenchFiles());
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  const HWND port = GetDlgItem(dlg, kIdPort);
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  EXPECT_TRUE(WaitFor(
      [&] {
        GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &info);
        return info.hwndFocus == port || GetParent(info.hwndFocus) == port;
      },
      5000))
      << "the focus starts in the port box";
  for (const int target : {0, kIdExit, kIdGo}) {
    if (target != 0) SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, target)), TRUE);
    window.PressKey(dlg, VK_RETURN);
    EXPECT_FALSE(window.Exited(1000)) << "Enter on " << target;
    EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdGo)), "Go") << "no job started";
    EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdStatus)), "");
  }
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(5000));
}

// A bench tile's colour (0x00BBGGRR), as the window keeps it for whoever reads it from outside.
unsigned TileColourOf(HWND dlg, int slot) {
  const HWND tile = GetDlgItem(dlg, kIdSlotTile + slot);
  return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(GetPropW(tile, L"QuellmarkTileColour"))) - 1;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The rows of the window's folder record, once there is one (10 s at most).
quellmark::RecordTable RowsOnceWritten(const RunningWindow& window) {
  quellmark::RecordTable rows;
  WaitFor(
      [&] {
        rows = {};
        return quellmark::ProductionRecord(window.dir() / quellmark::kRecordFileName)
                   .Read({}, rows)
                   .empty() &&
               !rows.rows.empty();
      },
      10000);
  return rows;
}

// Go with a board on a COM port: the firmware update and the configuration end in success, the
// board holds the whole image and the identifier has advanced.
TEST(Win32WindowTest, GoRunsAWholeJobOverAComPort) {
  const std::string port = Env("QUELLMARK_TEST_BOARD_PORT");
  const std::string received = Env("QUELLMARK_TEST_BOARD_IMAGE");
  if (port.empty() || received.empty()) GTEST_SKIP() << "no simulated board mapped to a COM port";
  // Long enough (about 4 s at 115200) for the progress bar to be seen between its ends.
  std::string image(320 * 128, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  auto files = BenchFiles(image);
  // A Windows file (CRLF) with every key, and identifier programming on.
  std::string settings;
  for (const char c : test::FullSettings(41, true)) {
    if (c == '\n') settings += '\r';
    settings += c;
  }
  files.push_back({"qmComConfig", settings});
  RunningWindow window(files);
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  window.Type(GetDlgItem(dlg, kIdPort), "(" + port + ")");
  SendMessageW(GetDlgItem(dlg, kIdGo), BM_CLICK, 0, 0);
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdGo)), "Stop");
  bool saw_progress = false;
  bool saw_bar_move = false;
  const HWND status = GetDlgItem(dlg, kIdStatus);
  const HWND bar = GetDlgItem(dlg, kIdProgress);
  const auto upper = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
  EXPECT_EQ(upper, 20) << "the program file's KiB";
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string text = TextOf(status);
        saw_progress = saw_progress || text == "update 100";
        const auto at = SendMessageW(bar, PBM_GETPOS, 0, 0);
        saw_bar_move = saw_bar_move || (at > 0 && at < upper);
        return text == "config setting ok";
      },
      90000))
      << TextOf(status);
  EXPECT_TRUE(saw_progress);
  EXPECT_TRUE(saw_bar_move) << "the progress bar follows the update";
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), upper);
  EXPECT_TRUE(WaitFor([&] { return TextOf(GetDlgItem(dlg, kIdGo)) == "Go"; }, 5000))
      << "the caption follows the job";
  // The versions the board answered and the next identifier, nothing else changed.
  test::ExpectSettingsAfterJob(test::SettingsValuesOf(settings),
                               test::SettingsValues(window.dir() / "qmComConfig"), "3", "12", 42,
                               ReadBytes(window.dir() / "qmComConfig"));
  EXPECT_TRUE(WaitFor([&] { return ReadBytes(received) == image; }, 5000))
      << "the board holds the image";
  // The form shows them as the job ends.
  EXPECT_TRUE(WaitFor([&] { return TextOf(GetDlgItem(dlg, kIdVersion)) == "3.12"; }, 5000))
      << TextOf(GetDlgItem(dlg, kIdVersion));

  // The job's row in the production record, written by the SQLite built into the program as the
  // job ends, just after its last status text.
  const quellmark::RecordTable rows = RowsOnceWritten(window);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), quellmark::kOutcomeGreen);
  EXPECT_EQ(rows.Get(0, "port"), port);
  EXPECT_EQ(rows.Get(0, "image_size"), std::to_string(image.size()));
  EXPECT_EQ(rows.Get(0, "status"), "config setting ok");
}

// The question a window asks before it closes while a job runs, answered Yes or No.
bool AnswerQuestion(const RunningWindow& window, bool yes, std::string* text = nullptr) {
  const HWND box = window.FindDialog(kApplicationName, 10000);
  if (box == nullptr) return false;
  if (text) *text = TextOf(GetDlgItem(box, 0xFFFF));
  PostMessageW(GetDlgItem(box, yes ? IDYES : IDNO), BM_CLICK, 0, 0);
  return WaitFor([&] { return !IsWindow(box); }, 5000);
}

// While a job searches for its board, Go reads "Stop" and stops it: the row says "stopped", the
// caption reads "Go" again, and no job starts by itself. Esc during a job asks first: No leaves
// the job running, Yes ends the program promptly.
TEST(Win32WindowTest, StopAndEscDuringAJob) {
  const std::string port = Env("QUELLMARK_TEST_SILENT_PORT");
  if (port.empty()) GTEST_SKIP() << "no silent board mapped to a COM port";
  RunningWindow window(BenchFiles());
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  const HWND go = GetDlgItem(dlg, kIdGo);
  const HWND status = GetDlgItem(dlg, kIdStatus);
  window.Type(GetDlgItem(dlg, kIdPort), "(" + port + ")");
  SendMessageW(GetDlgItem(dlg, kIdOnlyConfig), BM_CLICK, 0, 0);
  SendMessageW(go, BM_CLICK, 0, 0);
  EXPECT_EQ(TextOf(go), "Stop");
  ASSERT_TRUE(WaitFor([&] { return TextOf(status) == "start config setting.."; }, 20000));
  SendMessageW(go, BM_CLICK, 0, 0);  // Stop
  EXPECT_TRUE(WaitFor([&] { return TextOf(status) == "stopped"; }, 5000)) << TextOf(status);
  EXPECT_TRUE(WaitFor([&] { return TextOf(go) == "Go"; }, 5000));
  quellmark::RecordTable rows = RowsOnceWritten(window);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), quellmark::kOutcomeStopped);
  Sleep(500);
  EXPECT_EQ(TextOf(go), "Go") << "nothing starts by itself";

  SendMessageW(go, BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return TextOf(status) == "start config setting.."; }, 20000));
  window.PressKey(dlg, VK_ESCAPE);
  std::string asked;
  ASSERT_TRUE(AnswerQuestion(window, false, &asked)) << "no question before closing";
  EXPECT_NE(asked.find("Stop its job and close the window?"), std::string::npos) << asked;
  EXPECT_FALSE(window.Exited(500));
  EXPECT_EQ(TextOf(go), "Stop") << "the job runs on";
  window.PressKey(dlg, VK_ESCAPE);
  ASSERT_TRUE(AnswerQuestion(window, true));
  const auto start = Steady::now();
  // Hidden as the dialog ends; under Wine without a window manager, its X window then takes a
  // while to be withdrawn.
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(dlg); }, 5000));
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(2000)) << "about one second";
  EXPECT_TRUE(window.Exited(5000));
  rows = RowsOnceWritten(window);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.Get(1, "outcome"), quellmark::kOutcomeStopped);
}

// A bench slot whose board does not answer is stopped by its own key; Esc while it runs asks.
TEST(Win32WindowTest, TheBenchWindowStopsASlotByItsKey) {
  const std::string port = Env("QUELLMARK_TEST_SILENT_PORT");
  if (port.empty()) GTEST_SKIP() << "no silent board mapped to a COM port";
  auto files = BenchFiles();
  files.push_back({"qmComConfig", "[Quellmark]\r\nbaudrate=9600\r\nDeviceId=700\r\n[Bench]\r\nports=" +
                                      port + "\r\n"});
  RunningWindow window(files, L"/bench");
  const HWND dlg = window.FindDialog(kBenchCaption);
  ASSERT_NE(dlg, nullptr) << "no bench window";
  const HWND tile = GetDlgItem(dlg, kIdSlotTile);
  const auto colour = [&] { return TileColourOf(dlg, 0); };
  window.PressKey(dlg, VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return colour() == kTileRunning; }, 10000)) << TextOf(tile);
  window.PressKey(dlg, VK_ESCAPE);
  std::string asked;
  ASSERT_TRUE(AnswerQuestion(window, false, &asked)) << "no question before closing";
  EXPECT_NE(asked.find("A board is being programmed."), std::string::npos) << asked;
  EXPECT_FALSE(window.Exited(500));
  EXPECT_EQ(colour(), kTileRunning);
  window.PressKey(dlg, '1');
  EXPECT_TRUE(WaitFor([&] { return TextOf(tile).rfind("stopped\n", 0) == 0; }, 5000)) << TextOf(tile);
  EXPECT_EQ(colour(), kTileIdle);
  window.PressKey(dlg, VK_ESCAPE);  // nothing runs: no question
  EXPECT_TRUE(window.Exited(15000));
  const quellmark::RecordTable rows = RowsOnceWritten(window);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), quellmark::kOutcomeStopped);
}

// A slot switched hands-free starts the board in its socket, shows it to be taken out after its
// job, waits while the socket is empty and starts the next board put in (the test command's board
// on QUELLMARK_TEST_HANDS_FREE_PORT is taken out after each job and a new one put in).
TEST(Win32WindowTest, TheBenchWindowsHandsFreeSlotShowsEachState) {
  const std::string port = Env("QUELLMARK_TEST_HANDS_FREE_PORT");
  if (port.empty()) GTEST_SKIP() << "no hands-free board mapped to a COM port";
  auto files = BenchFiles();
  files.push_back({"qmComConfig", "[Quellmark]\r\nbaudrate=9600\r\nDeviceId=900\r\nfun_89=5092618"
                                  "\r\n[Bench]\r\nports=" + port + "\r\n"});
  RunningWindow window(files, L"/bench");
  const HWND dlg = window.FindDialog(kBenchCaption);
  ASSERT_NE(dlg, nullptr) << "no bench window";
  const HWND tile = GetDlgItem(dlg, kIdSlotTile);
  const auto colour = [&] { return TileColourOf(dlg, 0); };
  const auto says = [&](const std::string& large) { return TextOf(tile).rfind(large + "\n", 0) == 0; };
  SendMessageW(GetDlgItem(dlg, kIdSlotHandsFree), BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(GetDlgItem(dlg, kIdSlotHandsFree), BM_GETCHECK, 0, 0), BST_CHECKED);
  for (int board = 0; board < 2; ++board) {
    SCOPED_TRACE(board);
    ASSERT_TRUE(WaitFor([&] { return colour() == kTileRunning; }, 30000)) << TextOf(tile);
    ASSERT_TRUE(WaitFor(
        [&] {
          return TextOf(tile).find("take the board out") != std::string::npos &&
                 colour() == kTileGreen;
        },
        60000))
        << TextOf(tile);
    ASSERT_TRUE(WaitFor([&] { return says("put a board in") && colour() == kTileIdle; }, 30000))
        << TextOf(tile);
  }
  // Off: its key starts it again, nothing by itself.
  SendMessageW(GetDlgItem(dlg, kIdSlotHandsFree), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return says("ready"); }, 5000)) << TextOf(tile);
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(15000));
  const quellmark::RecordTable rows = RowsOnceWritten(window);
  ASSERT_GE(rows.rows.size(), 2u);
  std::set<std::string> ids;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "outcome"), quellmark::kOutcomeGreen);
    ids.insert(rows.Get(r, "device_id").value_or(""));
  }
  EXPECT_EQ(ids.size(), rows.rows.size()) << "one identifier per board";
}

// The bench window's item of the system menu has its access key: Alt+Space, B opens it.
TEST(Win32WindowTest, TheBenchWindowByItsAccessKey) {
  RunningWindow window(BenchFiles());
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  const HWND menu = window.OpenSystemMenu(dlg);
  ASSERT_NE(menu, nullptr);
  PostMessageW(menu, WM_CHAR, 'b', 1);
  const HWND bench = window.FindDialog(kBenchCaption, 10000);
  ASSERT_NE(bench, nullptr) << "B chose the bench window";
  window.PressKey(bench, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(10000));
}

// A port typed without parentheses is the port; one that does not exist ends the job at once
// (it was searched for at every rate, 25 seconds), refused, saying why.
TEST(Win32WindowTest, ATypedPortThatDoesNotExistEndsTheJobAtOnce) {
  RunningWindow window(BenchFiles());
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  window.Type(GetDlgItem(dlg, kIdPort), "COM99");
  const auto start = Steady::now();
  SendMessageW(GetDlgItem(dlg, kIdGo), BM_CLICK, 0, 0);
  const HWND status = GetDlgItem(dlg, kIdStatus);
  EXPECT_TRUE(WaitFor([&] { return TextOf(status) == "cannot open COM99 (absent)"; }, 10000))
      << TextOf(status);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(2000));
  // No board was touched: refused, not red, and said in a box once the job has ended.
  EXPECT_EQ(window.AnswerMessageBox(10000), "cannot open COM99 (absent)");
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(5000));
}

// A refusal that names two fields is said whole in a message box; the status box has a tip that
// shows its text whole.
TEST(Win32WindowTest, ARefusalIsSaidWhole) {
  RunningWindow window(BenchFiles());
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  window.Type(GetDlgItem(dlg, kIdPort), "COM99");
  window.Type(GetDlgItem(dlg, kIdTankHeight), "99999");
  window.Type(GetDlgItem(dlg, kIdFilter), "70000");
  SendMessageW(GetDlgItem(dlg, kIdGo), BM_CLICK, 0, 0);
  // The box comes once the job has ended: the button beneath it reads Go, not Stop.
  ASSERT_NE(window.FindDialog(kApplicationName, 10000), nullptr) << "no message box";
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdGo)), "Go");
  const std::string said = window.AnswerMessageBox(10000);
  EXPECT_NE(said.find("tank height"), std::string::npos) << said;
  EXPECT_NE(said.find("filter"), std::string::npos) << said;
  EXPECT_TRUE(WaitFor([&] { return TextOf(GetDlgItem(dlg, kIdStatus)) == said; }, 5000))
      << TextOf(GetDlgItem(dlg, kIdStatus));
  std::pair<HWND, HWND> tip_search{dlg, nullptr};
  // The tip is a hidden window of the dialog's until the pointer rests on the box.
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* found = reinterpret_cast<std::pair<HWND, HWND>*>(param);
        if (ClassOf(hwnd) != "tooltips_class32" || GetWindow(hwnd, GW_OWNER) != found->first) {
          return TRUE;
        }
        found->second = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&tip_search));
  const HWND tip = tip_search.second;
  ASSERT_NE(tip, nullptr) << "the status box has its tip";
  // (Its text lives in the program's memory, out of this test's reach.)
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(5000));
}

// The bench window run by keys as an operator runs it, with four boards on COM ports (the third
// fails its second board's update): two rounds by Enter, each tile green with its board's
// identifier as its job ends, the failed one red with its status; then Esc.
TEST(Win32WindowTest, BenchWindowRunsTwoRoundsByEnter) {
  const std::string ports = Env("QUELLMARK_TEST_BENCH_PORTS");
  if (ports.empty()) GTEST_SKIP() << "no boards mapped to the bench's COM ports";
  auto files = BenchFiles(std::string(2048, 'b'));
  files.push_back({"qmComConfig", "[Quellmark]\r\nbaudrate=9600\r\nDeviceId=700\r\n"
                                  "fun_89=5092618\r\n[Bench]\r\nports=" + ports + "\r\n"});
  RunningWindow window(files, L"/bench");
  const HWND dlg = window.FindDialog(kBenchCaption);
  ASSERT_NE(dlg, nullptr) << "no bench window";
  const auto tile = [&](int slot) { return GetDlgItem(dlg, kIdSlotTile + slot); };
  const auto colour = [&](int slot) { return TileColourOf(dlg, slot); };
  const auto all_ended = [&] {
    for (int slot = 0; slot < 4; ++slot) {
      if (colour(slot) != kTileGreen && colour(slot) != kTileRed) return false;
    }
    return true;
  };
  std::set<std::string> identifiers;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    window.PressKey(dlg, VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return colour(0) == kTileRunning; }, 10000)) << "no round started";
    ASSERT_TRUE(WaitFor(all_ended, 120000)) << TextOf(tile(0));
    for (int slot = 0; slot < 4; ++slot) {
      const std::string text = TextOf(tile(slot));
      const std::string label = TextOf(GetDlgItem(dlg, kIdSlotId + slot));
      if (round == 2 && slot == 2) {
        EXPECT_EQ(colour(slot), kTileRed);
        EXPECT_EQ(text, "red\nthe update stopped at block 1 of 16") << "what failed, said";
        EXPECT_EQ(label, "");
        continue;
      }
      EXPECT_EQ(colour(slot), kTileGreen) << slot;
      const std::string id = text.substr(0, text.find('\n'));
      EXPECT_EQ(label, "DeviceId " + id) << slot;
      EXPECT_TRUE(identifiers.insert(id).second) << "DeviceId " << id << " twice";
    }
  }
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdBenchRound)), "round 2: 3 of 4 green");
  EXPECT_EQ(identifiers.size(), 7u);

  quellmark::RecordTable rows;
  EXPECT_EQ(quellmark::ProductionRecord(window.dir() / quellmark::kRecordFileName).Read({}, rows),
            "");
  EXPECT_EQ(rows.rows.size(), 8u);
  std::set<std::string> recorded;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (rows.Get(r, "outcome") == std::optional<std::string>(quellmark::kOutcomeGreen)) {
      recorded.insert(rows.Get(r, "device_id").value_or(""));
    }
  }
  EXPECT_EQ(recorded, identifiers) << "the rows hold the identifiers the tiles showed";

  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(15000));
}

// A folder's record holding the order `name` (`quantity` boards of `image`, tank height 1500), as
// the bytes of its file, and the settings that name it for every front end of the folder.
std::vector<std::pair<std::string, std::string>> OrderFiles(const std::string& name,
                                                            const std::string& image,
                                                            std::string settings,
                                                            int quantity = 2) {
  const fs::path scratch = fs::temp_directory_path() / ("quellmark-order-" + name);
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  {
    const quellmark::ProductionRecord record(scratch / quellmark::kRecordFileName);
    quellmark::OrderRow order;
    order.name = name;
    order.quantity = quantity;
    order.image_name = "ZK900.zkhw";
    order.image_sha256 =
        quellmark::Sha256::Hex(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    order.settings = "tank_height=1500";
    bool existed = false;
    EXPECT_EQ(record.AddOrder(order, existed), "");
  }
  auto files = BenchFiles(image);
  files.push_back({quellmark::kRecordFileName, ReadBytes(scratch / quellmark::kRecordFileName)});
  settings += "[Bench]\r\norder=";
  settings += name;
  settings += "\r\n";
  files.push_back({"qmComConfig", settings});
  fs::remove_all(scratch);
  return files;
}

// Answers the operator's prompt as a badge scanner does: the name typed, then Enter. False when
// no prompt came.
bool ScanBadge(const RunningWindow& window, const std::string& name) {
  const HWND prompt = window.FindDialog(kOperatorCaption);
  if (prompt == nullptr) return false;
  window.Type(GetDlgItem(prompt, kIdOperatorName), name);
  window.PressKey(prompt, VK_RETURN);
  return WaitFor([&] { return !IsWindow(prompt); }, 5000);
}

// On the folder's order the main window asks for the operator at start, shows the order and the
// operator, keeps the field the order sets at its value, and its board's row carries both.
TEST(Win32WindowTest, TheMainWindowWorksOnTheFoldersOrder) {
  const std::string port = Env("QUELLMARK_TEST_ORDER_PORT");
  if (port.empty()) GTEST_SKIP() << "no simulated board mapped to a COM port";
  const std::string image(20 * 128, 'w');
  std::string settings;
  for (const char c : test::FullSettings(41, true)) {
    if (c == '\n') settings += '\r';
    settings += c;
  }
  RunningWindow window(OrderFiles("WO-3", image, settings));
  ASSERT_TRUE(ScanBadge(window, "Wu Fang")) << "no operator's prompt";
  const HWND dlg = window.MainWindow();
  ASSERT_NE(dlg, nullptr);
  const HWND spare = GetDlgItem(dlg, kIdSpare);
  EXPECT_TRUE(WaitFor(
      [&] { return TextOf(spare).rfind("WO-3: 0 of 2 \u00b7 operator: Wu Fang", 0) == 0; }, 5000))
      << TextOf(spare);
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdTankHeight)), "1500");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kIdTankHeight)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, kIdOnlyConfig)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, kIdFilter)));

  window.Type(GetDlgItem(dlg, kIdPort), "(" + port + ")");
  SendMessageW(GetDlgItem(dlg, kIdGo), BM_CLICK, 0, 0);
  const HWND status = GetDlgItem(dlg, kIdStatus);
  EXPECT_TRUE(WaitFor([&] { return TextOf(status) == "config setting ok"; }, 90000))
      << TextOf(status);
  EXPECT_TRUE(WaitFor(
      [&] { return TextOf(spare).rfind("WO-3: 1 of 2 \u00b7 operator: Wu Fang", 0) == 0; }, 10000))
      << TextOf(spare);
  const quellmark::RecordTable rows = RowsOnceWritten(window);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), quellmark::kOutcomeGreen);
  EXPECT_EQ(rows.Get(0, "work_order"), "WO-3");
  EXPECT_EQ(rows.Get(0, "operator_name"), "Wu Fang");
  EXPECT_EQ(rows.Get(0, "tank_height"), "1500");
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(15000));
}

// The bench window on an order: the prompt at start, then from the window's menu, where Cancel
// keeps the operator named; the order's field stays at its value.
TEST(Win32WindowTest, TheBenchWindowAsksForItsOperator) {
  std::string settings = "[Quellmark]\r\nbaudrate=9600\r\nDeviceId=700\r\nfun_89=5092618\r\n";
  RunningWindow window(OrderFiles("WO-4", std::string(1024, 'q'), settings), L"/bench");
  ASSERT_TRUE(ScanBadge(window, "Ines")) << "no operator's prompt";
  const HWND dlg = window.FindDialog(kBenchCaption);
  ASSERT_NE(dlg, nullptr) << "no bench window";
  const HWND spare = GetDlgItem(dlg, kIdSpare);
  EXPECT_TRUE(WaitFor(
      [&] { return TextOf(spare).rfind("WO-4: 0 of 2 \u00b7 operator: Ines", 0) == 0; }, 5000))
      << TextOf(spare);
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdTankHeight)), "1500");
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(GetDlgItem(dlg, kIdTankHeight)); }, 5000));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, kIdFilter)));
  PostMessageW(dlg, WM_SYSCOMMAND, kOperatorCommand, 0);
  const HWND prompt = window.FindDialog(kOperatorCaption);
  ASSERT_NE(prompt, nullptr) << "the menu's item opened no prompt";
  EXPECT_EQ(TextOf(GetDlgItem(prompt, kIdOperatorName)), "Ines");
  PostMessageW(GetDlgItem(prompt, IDCANCEL), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(prompt); }, 5000));
  EXPECT_TRUE(TextOf(spare).rfind("WO-4: 0 of 2 \u00b7 operator: Ines", 0) == 0) << TextOf(spare);
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(15000));
}

// On an order of one board, two slots: the one the order has no place for is not touched, grey
// with the order's words, and the round counts it apart. (Which slot gets the place is the race
// of the two; the silent board's slot, should it win, is stopped by its key.)
TEST(Win32WindowTest, TheBenchWindowsSlotTheOrderHasNoPlaceForIsNotTouched) {
  const std::string order_port = Env("QUELLMARK_TEST_ORDER_PORT");
  const std::string silent_port = Env("QUELLMARK_TEST_SILENT_PORT");
  if (order_port.empty() || silent_port.empty()) GTEST_SKIP() << "no boards mapped to COM ports";
  auto files = OrderFiles("WO-9", std::string(1024, 'n'),
                          "[Quellmark]\r\nbaudrate=9600\r\nDeviceId=900\r\nfun_89=5092618\r\n", 1);
  for (auto& [name, bytes] : files) {
    if (name == "qmComConfig") bytes += "ports=" + order_port + "," + silent_port + "\r\n";
  }
  RunningWindow window(files, L"/bench");
  ASSERT_TRUE(ScanBadge(window, "Noor")) << "no operator's prompt";
  const HWND dlg = window.FindDialog(kBenchCaption);
  ASSERT_NE(dlg, nullptr) << "no bench window";
  const auto tile = [&](int slot) { return GetDlgItem(dlg, kIdSlotTile + slot); };
  const auto colour = [&](int slot) { return TileColourOf(dlg, slot); };
  window.PressKey(dlg, VK_RETURN);
  int untouched = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int slot = 0; slot < 2; ++slot) {
          if (colour(slot) == kTileUntouched) untouched = slot;
        }
        return untouched >= 0;
      },
      30000))
      << TextOf(tile(0)) << " / " << TextOf(tile(1));
  EXPECT_EQ(TextOf(tile(untouched)).rfind("not touched\nWO-9 ", 0), 0u) << TextOf(tile(untouched));
  EXPECT_EQ(TextOf(GetDlgItem(dlg, kIdSlotSeconds + untouched)), "");
  if (untouched == 0) window.PressKey(dlg, '2');  // the silent board took the place
  const int other = 1 - untouched;
  EXPECT_TRUE(WaitFor([&] { return colour(other) == (untouched == 0 ? kTileIdle : kTileGreen); },
                      60000))
      << TextOf(tile(other));
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string round = TextOf(GetDlgItem(dlg, kIdBenchRound));
        return round.size() > 15 && round.substr(round.size() - 15) == ", 1 not touched";
      },
      5000))
      << TextOf(GetDlgItem(dlg, kIdBenchRound));
  EXPECT_EQ(colour(untouched), kTileUntouched);
  window.PressKey(dlg, VK_ESCAPE);
  EXPECT_TRUE(window.Exited(15000));
}

}  // namespace
}  // namespace quellmark::ui
