// The operator window as the operator meets it: the real program on an X display of its own
// (Xvfb), driven by key presses that the X server delivers (xdotool), against a simulated board.
// What the toolkit does to typed text is part of what is tested.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "jobs/production/OrderBook.h"
#include "protocol/CommandFrame.h"
#include "record/ProductionRecord.h"
#include "record/Sha256.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Invariant.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "ui/core/DialogTemplate.h"

namespace quellmark {
namespace {

using test::ChildProcess;
using Steady = std::chrono::steady_clock;

using test::Frame;

// Pixels of the tiles' green and red in a picture of a window (binary PPM, 8 bits).
struct TileColours {
  std::int64_t green = 0;
  std::int64_t red = 0;
};
TileColours CountTileColours(const std::string& ppm) {
  TileColours count;
  std::istringstream in(ppm);
  std::string magic;
  int width = 0;
  int height = 0;
  int depth = 0;
  in >> magic >> width >> height >> depth;
  in.get();
  if (magic != "P6" || depth != 255) return count;
  const auto rgb = [](unsigned bgr) {
    return std::string{char(bgr & 0xFF), char((bgr >> 8) & 0xFF), char((bgr >> 16) & 0xFF)};
  };
  const std::string green = rgb(ui::kTileGreen);
  const std::string red = rgb(ui::kTileRed);
  const auto start = static_cast<std::size_t>(in.tellg());
  for (std::size_t p = start; p + 3 <= ppm.size(); p += 3) {
    const std::string_view pixel(ppm.data() + p, 3);
    count.green += pixel == green ? 1 : 0;
    count.red += pixel == red ? 1 : 0;
  }
  return count;
}

// The first tile painted in `bgr` (0x00BBGGRR) in a picture of a window (binary PPM, 8 bits):
// the first row with a run of at least 100 pixels of that colour gives its top, left and right;
// its left edge, followed down, its bottom. All -1 when there is none.
struct PixelBox {
  int left = -1, top = -1, right = -1, bottom = -1;
};
PixelBox TileOfColour(const std::string& ppm, unsigned bgr) {
  PixelBox box;
  std::istringstream in(ppm);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  in >> magic >> width >> height >> depth;
  in.get();
  if (magic != "P6" || depth != 255) return box;
  const std::string colour{char(bgr & 0xFF), char((bgr >> 8) & 0xFF), char((bgr >> 16) & 0xFF)};
  const auto start = static_cast<std::size_t>(in.tellg());
  const auto is = [&](int x, int y) {
    const std::size_t p = start + 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
    return p + 3 <= ppm.size() && std::string_view(ppm.data() + p, 3) == colour;
  };
  for (int y = 0; y < height && box.top < 0; ++y) {
    for (int x = 0, run = 0; x < width; ++x) {
      run = is(x, y) ? run + 1 : 0;
      if (run < 100 || (x + 1 < width && is(x + 1, y))) continue;
      box = {x - run + 1, y, x, y};
      break;
    }
  }
  if (box.top < 0) return box;
  while (box.bottom + 1 < height && is(box.left + 3, box.bottom + 1)) ++box.bottom;
  return box;
}

class WindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A display of our own; Xvfb writes the number it chose. It does not reset when its last
    // client goes (a window the test killed): a reset refuses the next client for its while.
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"});
    const std::string number = xvfb_->ReadLine();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (is it installed?)";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override {
    for (const char* name :
         {"QUELLMARK_EXTRA_PORTS", "QUELLMARK_ONLY_EXTRA_PORTS", "DISPLAY", "QT_QPA_PLATFORM"}) {
      ::unsetenv(name);
    }
  }

  // Runs xdotool with `args`; its output without the final line end.
  static std::string XDo(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "20", "/usr/bin/xdotool"});
    ChildProcess xdo(args);
    std::string out = xdo.ReadAll();
    xdo.Wait();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Presses each key in turn, as typed on the keyboard of the display.
  static void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key", "--delay", "60"};
    args.insert(args.end(), keys.begin(), keys.end());
    XDo(args);
  }

  // A bench folder with its settings and firmware files, and a board in its boot loader (boot
  // loader and firmware at 128000) that the port list shows alone.
  static void WriteBench(const std::filesystem::path& dir, const std::string& settings) {
    test::WriteFile(dir / "qmComConfig", settings);
    test::WriteFile(dir / "zktm.dll", std::string(20480, 'p'));
    test::WriteFile(dir / "Zkeb.dll", "BOOT");
    test::WriteFile(dir / "ZK900.zkhw", std::string(256, 'i'));
  }
  // Paced, its update takes as long as the line makes it.
  static std::unique_ptr<sim::PtyBoard> ListedBootBoard(bool paced = false) {
    sim::SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = 128000;
    options.firmware_rate = 128000;
    options.pace = paced;
    auto board = std::make_unique<sim::PtyBoard>(options);
    EXPECT_TRUE(board->Start());
    ::setenv("QUELLMARK_EXTRA_PORTS", (board->port_name() + "=Simulated board").c_str(), 1);
    ::setenv("QUELLMARK_ONLY_EXTRA_PORTS", "1", 1);
    return board;
  }

  test::TempDir dir_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::string display_;
};

// Typed values reach the board exactly as typed: the editable combo boxes do not complete "5"
// into "50" from their lists. The caption reads exactly as the template gives it.
TEST_F(WindowX11Test, TypedValuesReachTheBoardAsTyped) {
  test::WriteFile(dir_ / "zktm.dll", std::string(20480, 'p'));
  test::WriteFile(dir_ / "Zkeb.dll", "BOOT");
  test::WriteFile(dir_ / "ZK900.zkhw", std::string(1024, 'i'));
  sim::SimOptions options;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ::setenv("QUELLMARK_EXTRA_PORTS", (board.port_name() + "=Simulated board").c_str(), 1);
  ::setenv("QUELLMARK_ONLY_EXTRA_PORTS", "1", 1);

  ChildProcess window({QUELLMARK_GUI_BINARY}, dir_.path().string());
  const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "Quellmark"});
  ASSERT_FALSE(id.empty()) << "no window";
  EXPECT_EQ(XDo({"getwindowname", id}), "Quellmark V1.6");
  XDo({"windowfocus", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The focus starts in the port box; the tab order is the template's: Exit, Go, port, spare
  // box, baud rate, protocol, status, version, sound speed, "Only update config".
  Keys({"Tab",       "Tab",       "ctrl+a",    "1",         "9",
        "0",         "0",                                             // baud rate: "1900"
        "Tab",       "ctrl+a",    "5",                                // protocol: "5"
        "Tab",       "Tab",       "Tab",       "Tab",       "space",  // only the configuration
        "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab",
        "shift+Tab", "shift+Tab", "shift+Tab", "space"});  // Go

  const auto deadline = Steady::now() + std::chrono::seconds(20);
  std::vector<std::string> frames;
  while (Steady::now() < deadline) {
    frames = board.WithBoard([](sim::SimBoard& b) { return b.frames(); });
    if (!frames.empty() && frames.back() == Frame(0, 0, 0)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(frames.size(), 4u) << "the job did not run";
  EXPECT_EQ(frames[2], Frame(80, 19, 0)) << "1900 baud, not 19200";
  EXPECT_EQ(frames[3], Frame(81, 5, 0)) << "protocol 5, not 50";
  const std::string settings = test::ReadFile(dir_ / "qmComConfig");
  EXPECT_NE(settings.find("proto=5\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("baudrate=1900\n"), std::string::npos) << settings;

  Keys({"Escape"});
  const int status = window.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A port name typed without parentheses is the port; one that is not there ends the job at once,
// with a word for why.
TEST_F(WindowX11Test, ATypedPortThatIsNotThereEndsTheJobAtOnce) {
  WriteBench(dir_.path(), "[Quellmark]\nbaudrate=9600\nDeviceId=5\n");
  ChildProcess window({QUELLMARK_GUI_BINARY}, dir_.path().string());
  const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "Quellmark"});
  ASSERT_FALSE(id.empty()) << "no window";
  XDo({"windowfocus", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Keys({"ctrl+a"});  // the port box, where the focus starts
  XDo({"type", "--delay", "40", "/dev/ttyQM99"});
  const auto pressed = Steady::now();
  Keys({"shift+Tab", "space"});  // Go
  RecordTable rows;
  while (Steady::now() - pressed < std::chrono::seconds(20) && rows.rows.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = {};
    ProductionRecord(dir_ / kRecordFileName).Read({}, rows);
  }
  const auto took = Steady::now() - pressed;
  ASSERT_EQ(rows.rows.size(), 1u) << "the job ended with a row";
  EXPECT_EQ(rows.Get(0, "status"), "cannot open /dev/ttyQM99 (absent)");
  EXPECT_EQ(rows.Get(0, "port"), "ttyQM99");
  EXPECT_LT(took, std::chrono::seconds(2)) << "a port that is not there is not searched for";
  // Refused, its board untouched: said in a message box once the job has ended.
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeRefused);
  const auto windows = [&] {
    const std::string found = XDo({"search", "--onlyvisible", "--name", "Quellmark"});
    return std::count(found.begin(), found.end(), '\n') +
           (found.empty() || found.back() == '\n' ? 0 : 1);
  };
  const auto box_deadline = Steady::now() + std::chrono::seconds(10);
  while (windows() < 2 && Steady::now() < box_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(windows(), 2) << "no message box over the window";
  Keys({"Return"});  // the box's OK
  while (windows() > 1 && Steady::now() < box_deadline + std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Keys({"Escape"});
  window.Wait();
}

// Enter in every field, on Go and on Exit ends nothing and starts nothing; Esc while idle ends
// the window. The Go button stops a running job (its row "stopped") and starts nothing after it;
// Esc during a job asks first: No leaves it running, Yes stops it and ends the window.
TEST_F(WindowX11Test, StopEndsAJobEnterEndsNothingAndEscAsksFirst) {
  WriteBench(dir_.path(), "[Quellmark]\nbaudrate=9600\nDeviceId=80\nfun_89=5092618\n");
  test::WriteFile(dir_ / "ZK900.zkhw", std::string(1024 * 128, 'i'));  // about 12 s of update
  auto listed = ListedBootBoard(true);
  sim::PtyBoard& board = *listed;
  const ProductionRecord record(dir_ / kRecordFileName);
  const auto rows = [&] {
    RecordTable table;
    record.Read({}, table);
    return table;
  };
  const auto phase = [&] {
    StationStates states;
    record.ReadStations(states);
    return states.empty() ? std::string() : states[0].phase;
  };
  const auto wait = [](const std::function<bool()>& done) {
    const auto deadline = Steady::now() + std::chrono::seconds(30);
    while (!done() && Steady::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  const auto open = [&] {
    const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "^Quellmark V"});
    EXPECT_FALSE(id.empty()) << "no window";
    XDo({"windowfocus", "--sync", id});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return id;
  };
  {
    ChildProcess window({QUELLMARK_GUI_BINARY}, dir_.path().string());
    open();
    std::vector<std::string> keys{"Return"};  // in the port box, where the focus starts
    for (int field = 0; field < 16; ++field) keys.insert(keys.end(), {"Tab", "Return"});
    Keys(keys);
    EXPECT_FALSE(XDo({"search", "--onlyvisible", "--name", "^Quellmark V"}).empty())
        << "Enter ended the window";
    Keys({"Escape"});
    const int status = window.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(rows().rows.empty()) << "no job started";
  }

  ChildProcess window({QUELLMARK_GUI_BINARY}, dir_.path().string());
  open();
  Keys({"shift+Tab", "space"});  // Go, before the port box
  ASSERT_TRUE(wait([&] { return phase() == "update"; })) << phase();
  Keys({"space"});  // the same button, now Stop
  ASSERT_TRUE(wait([&] { return rows().rows.size() == 1; }));
  EXPECT_EQ(rows().Get(0, "outcome"), kOutcomeStopped);
  ASSERT_TRUE(wait([&] { return phase() == kOutcomeStopped; })) << phase();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(phase(), kOutcomeStopped) << "nothing started after the stop";
  EXPECT_EQ(rows().rows.size(), 1u);

  Keys({"space"});  // Go again
  ASSERT_TRUE(wait([&] { return phase() == "update"; })) << phase();
  const auto answer = [&](const char* key) {
    const std::string box = XDo({"search", "--sync", "--onlyvisible", "--name", "^Quellmark$"});
    ASSERT_FALSE(box.empty()) << "no question";
    XDo({"windowfocus", "--sync", box});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Keys({key});
  };
  Keys({"Escape"});
  answer("Return");  // No, the default
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(XDo({"search", "--onlyvisible", "--name", "^Quellmark V"}).empty())
      << "closed on No";
  EXPECT_EQ(phase(), "update") << "the job runs on";
  open();
  Keys({"Escape"});
  answer("alt+y");
  const int status = window.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const RecordTable all = rows();
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(all.Get(1, "outcome"), kOutcomeStopped);
  EXPECT_TRUE(
      test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); })).empty());
}

// Started from a desktop's menu (in the home folder), the window opens the bench folder it used
// last: the job's files and record are that folder's.
TEST_F(WindowX11Test, StartedAtHomeTheWindowWorksInTheFolderUsedLast) {
  test::TempDir home, bench;
  WriteBench(bench.path(), "[Quellmark]\nbaudrate=9600\nDeviceId=70\n");
  test::WriteFile(home / "last-folder", bench.path().string() + "\n");
  auto listed = ListedBootBoard();
  sim::PtyBoard& board = *listed;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("QUELLMARK_LAST_FOLDER_FILE", (home / "last-folder").c_str(), 1);
  ChildProcess window({QUELLMARK_GUI_BINARY}, home.path().string());
  ::unsetenv("QUELLMARK_LAST_FOLDER_FILE");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "Quellmark V"});
  ASSERT_FALSE(id.empty()) << "no window (a question or a message instead?)";
  XDo({"windowfocus", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Keys({"shift+Tab", "space"});  // Go, before the port box
  // The job's row, written as it ends.
  const auto deadline = Steady::now() + std::chrono::seconds(40);
  RecordTable rows;
  while (rows.rows.empty() && Steady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rows = {};
    ProductionRecord(bench / kRecordFileName).Read({}, rows);
  }
  Keys({"Escape"});
  window.Wait();
  EXPECT_TRUE(std::filesystem::exists(bench / "production.sqlite")) << "the job ran in the bench";
  EXPECT_FALSE(std::filesystem::exists(home / "production.sqlite")) << "not at home";
  EXPECT_EQ(board.WithBoard([](sim::SimBoard& b) { return b.image().size(); }), 256u);
}

// The window killed at crash points of its job: at its next start it settles what the killed job
// left (and says so), its next board gets a new identifier, and every identifier a board holds
// has one entry in the record.
TEST_F(WindowX11Test, KilledInAJobTheNextStartAccountsForTheIdentifier) {
  int identifiers = 0;
  for (const char* point : {"id.sending", "id.acked", "row.before"}) {
    SCOPED_TRACE(point);
    test::TempDir dir;
    WriteBench(dir.path(), "[Quellmark]\nbaudrate=9600\nDeviceId=400\nfun_89=5092618\n");
    auto listed = ListedBootBoard();
    sim::PtyBoard& board = *listed;
    const auto sent = [&] {
      return test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }));
    };
    // Go: the focus starts in the port box, Go comes before it.
    const auto press_go = [&] {
      const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "Quellmark V"});
      ASSERT_FALSE(id.empty()) << "no window";
      XDo({"windowfocus", "--sync", id});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Keys({"shift+Tab", "space"});
    };
    {
      ::setenv("QUELLMARK_CRASH_AT", point, 1);
      ChildProcess window({QUELLMARK_GUI_BINARY}, dir.path().string());
      ::unsetenv("QUELLMARK_CRASH_AT");
      press_go();
      const int status = window.Wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed";
    }
    const std::vector<int> before = sent();
    board.WithBoard([](sim::SimBoard& b) { b.NewBoard(); });  // the operator puts the next board
    ChildProcess window({QUELLMARK_GUI_BINARY}, dir.path().string());
    // The start-up says what was settled.
    const std::string box = XDo({"search", "--sync", "--onlyvisible", "--name", "^Quellmark$"});
    ASSERT_FALSE(box.empty()) << "no message at start-up";
    for (int tries = 0;
         tries < 20 && !XDo({"search", "--onlyvisible", "--name", "^Quellmark$"}).empty();
         ++tries) {
      XDo({"windowfocus", "--sync", box});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Keys({"Return"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    press_go();
    const auto deadline = Steady::now() + std::chrono::seconds(40);
    while (sent().size() == before.size() && Steady::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The job's end: its row, with the identifier the board got.
    const auto row_written = [&] {
      const std::vector<int> now = sent();
      if (now.size() == before.size()) return false;
      RecordFilter of_board;
      of_board.device_id = now.back();
      RecordTable rows;
      return ProductionRecord(dir / kRecordFileName).Read(of_board, rows).empty() &&
             std::any_of(rows.rows.begin(), rows.rows.end(), [&](const auto& row) {
               return row[ColumnAt(rows.columns, "outcome")] ==
                      std::optional<std::string>(kOutcomeGreen);
             });
    };
    while (!row_written() && Steady::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Keys({"Escape"});
    window.Wait();
    const std::vector<int> all = sent();
    ASSERT_EQ(all.size(), before.size() + 1) << "the next board got one identifier";
    const std::vector<int> after(all.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                 all.end());
    identifiers +=
        test::CheckIdentifierInvariant(ProductionRecord(dir / kRecordFileName), {before, after})
            .identifiers;
  }
  EXPECT_GE(identifiers, 5);
}

// The bench window as an operator runs a shift with it, by keys alone: four boards from the
// settings file's ports, two rounds by Enter (a board fails in the second and its tile goes red),
// the failed board swapped and its slot started again by its number key. Every board got its own
// identifier; every job has its row.
TEST_F(WindowX11Test, BenchWindowRunsRoundsByKeys) {
  std::vector<std::unique_ptr<sim::PtyBoard>> boards;
  std::string ports;
  for (int i = 0; i < 4; ++i) {
    sim::SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = 128000;
    options.firmware_rate = 128000;
    options.new_board_after_ping = true;
    if (i == 2) {
      options.faults_on_board = 2;  // the third slot's board of the second round
      options.can_block = 1;
    }
    boards.push_back(std::make_unique<sim::PtyBoard>(options));
    ASSERT_TRUE(boards.back()->Start());
    ports += (i ? "," : "") + boards.back()->port_name();
  }
  WriteBench(
      dir_.path(),
      "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" + ports + "\n");
  const ProductionRecord record(dir_ / kRecordFileName);
  const auto rows = [&] {
    RecordTable table;
    record.Read({}, table);
    return table;
  };
  const auto wait_rows = [&](std::size_t count) {
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (rows().rows.size() < count && Steady::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tiles follow at their tick
    return rows().rows.size();
  };

  ChildProcess window({QUELLMARK_GUI_BINARY, "--bench"}, dir_.path().string());
  const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "^Quellmark bench$"});
  ASSERT_FALSE(id.empty()) << "no bench window";
  XDo({"windowfocus", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto colours = [&] {
    const auto picture = dir_ / "window.ppm";
    ChildProcess import(
        {"/usr/bin/import", "-window", id, "-depth", "8", "ppm:" + picture.string()});
    import.Wait();
    return CountTileColours(test::ReadFile(picture));
  };

  Keys({"Return"});
  ASSERT_EQ(wait_rows(4), 4u) << "round 1";
  const TileColours first = colours();
  EXPECT_GT(first.green, 0);
  EXPECT_EQ(first.red, 0);

  Keys({"Return"});
  ASSERT_EQ(wait_rows(8), 8u) << "round 2";
  const TileColours second = colours();
  EXPECT_GT(second.red, 0) << "the failed board's tile is red";
  // Three tiles green, one red.
  EXPECT_NEAR(static_cast<double>(second.green) / static_cast<double>(second.red), 3.0, 0.5);

  // The operator swaps the failed board and starts its slot alone.
  boards[2]->WithBoard([](sim::SimBoard& b) { b.NewBoard(); });
  Keys({"3"});
  ASSERT_EQ(wait_rows(9), 9u) << "the third slot again";
  const TileColours third = colours();
  EXPECT_EQ(third.red, 0);
  EXPECT_NEAR(static_cast<double>(third.green), static_cast<double>(first.green),
              static_cast<double>(first.green) * 0.1);

  Keys({"Escape"});
  const int status = window.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const RecordTable table = rows();
  std::map<std::string, int> outcomes;
  std::set<std::string> red_status;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::string outcome = table.Get(r, "outcome").value_or("");
    ++outcomes[outcome];
    if (outcome == kOutcomeRed) red_status.insert(table.Get(r, "status").value_or(""));
  }
  EXPECT_EQ(outcomes[kOutcomeGreen], 8);
  EXPECT_EQ(outcomes[kOutcomeRed], 1);
  EXPECT_EQ(red_status, std::set<std::string>{"update fail"});
  std::vector<std::vector<int>> received;
  std::set<int> distinct;
  for (const auto& board : boards) {
    received.push_back(
        test::IdentifiersIn(board->WithBoard([](sim::SimBoard& b) { return b.frames(); })));
    distinct.insert(received.back().begin(), received.back().end());
  }
  EXPECT_EQ(distinct.size(), 8u) << "eight boards, eight identifiers";
  EXPECT_EQ(test::CheckIdentifierInvariant(record, received).identifiers, 8);
  // The slots are kept in the settings file, in order.
  EXPECT_NE(test::ReadFile(dir_ / "qmComConfig").find("ports=" + ports), std::string::npos);
}

// The operator clicks a slot's hands-free switch in the real window: the board in its socket
// starts by itself, its tile turns green, the board is taken out (the tile waits, idle), the
// next one is put in and starts by itself too; no key is pressed for either board.
TEST_F(WindowX11Test, ABenchSlotSwitchedHandsFreeStartsEachBoardPutIn) {
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.stay_ms = 300;  // taken out as its tile says so, the next one in 2 s later
  options.out_min_ms = 2000;
  options.out_max_ms = 2000;
  options.last_board = 2;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  WriteBench(dir_.path(),
             "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" +
                 board.port_name() + "\n");
  ChildProcess window({QUELLMARK_GUI_BINARY, "--bench"}, dir_.path().string());
  const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "^Quellmark bench$"});
  ASSERT_FALSE(id.empty()) << "no bench window";
  XDo({"windowfocus", "--sync", id});
  const auto picture = [&] {
    const auto file = dir_ / "window.ppm";
    ChildProcess import({"/usr/bin/import", "-window", id, "-depth", "8", "ppm:" + file.string()});
    import.Wait();
    return test::ReadFile(file);
  };
  // The slot's tile, ready (the other slots are off): its switch lies below it, as the layout
  // table places both (the tile 52 units high from 15 below the slot's top, the switch at 80).
  PixelBox tile;
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  while ((tile = TileOfColour(picture(), ui::kTileIdle)).left < 0 && Steady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(tile.left, 0) << "no ready tile";
  const double unit_x = (tile.right - tile.left + 1) / double(ui::kSlotWidth);
  const double unit_y = (tile.bottom - tile.top + 1) / 52.0;
  const int x = tile.left + int(5 * unit_x);
  const int y = tile.top + int((80 + 5 - 15) * unit_y);
  XDo({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});

  // Each state, as the tile's colour shows it, in turn.
  const auto wait_colour = [&](unsigned colour, bool present) {
    const auto until = Steady::now() + std::chrono::seconds(60);
    for (;;) {
      if ((TileOfColour(picture(), colour).left >= 0) == present) return true;
      if (Steady::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(wait_colour(ui::kTileRunning, true)) << "the board put in did not start";
    ASSERT_TRUE(wait_colour(ui::kTileGreen, true)) << "no green tile";
    if (n == 0) {
      ASSERT_TRUE(wait_colour(ui::kTileIdle, true)) << "the slot did not wait again";
    }
  }
  Keys({"Escape"});
  const int status = window.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  RecordTable rows;
  ProductionRecord(dir_ / kRecordFileName).Read({}, rows);
  ASSERT_EQ(rows.rows.size(), 2u);
  const auto ids =
      test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }));
  EXPECT_EQ(ids, (std::vector<int>{300, 301}));
}

// On a work order the bench window asks who works there before anything else; the operator
// scans a badge (a scanner types the name and presses Enter), and the boards' rows carry it.
TEST_F(WindowX11Test, TheOperatorScansABadgeIntoTheBenchWindowsPrompt) {
  auto board = ListedBootBoard();
  WriteBench(dir_.path(),
             "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" +
                 board->port_name() + "\norder=WO-8\n");
  const std::string image = test::ReadFile(dir_ / "ZK900.zkhw");
  OrderRow order;
  order.name = "WO-8";
  order.quantity = 3;
  order.image_name = "ZK900.zkhw";
  order.image_sha256 =
      Sha256::Hex(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  order.settings = "tank_height=950";
  const ProductionRecord record(dir_ / kRecordFileName);
  bool existed = false;
  ASSERT_EQ(record.AddOrder(order, existed), "");

  ChildProcess window({QUELLMARK_GUI_BINARY, "--bench"}, dir_.path().string());
  const std::string prompt = XDo({"search", "--sync", "--onlyvisible", "--name",
                                  std::string("^") + ui::kOperatorCaption + "$"});
  ASSERT_FALSE(prompt.empty()) << "no operator's prompt";
  XDo({"windowfocus", "--sync", prompt});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XDo({"type", "--delay", "40", "Ana Lima"});
  Keys({"Return"});
  const std::string id = XDo({"search", "--sync", "--onlyvisible", "--name", "^Quellmark bench$"});
  ASSERT_FALSE(id.empty()) << "no bench window";
  XDo({"windowfocus", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Keys({"Return"});
  RecordTable table;
  const auto deadline = Steady::now() + std::chrono::seconds(60);
  while (Steady::now() < deadline) {
    table = {};
    record.Read({}, table);
    if (!table.rows.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.Get(0, "outcome"), kOutcomeGreen) << table.Get(0, "status").value_or("");
  EXPECT_EQ(table.Get(0, "operator_name"), "Ana Lima");
  EXPECT_EQ(table.Get(0, "work_order"), "WO-8");
  EXPECT_EQ(table.Get(0, "tank_height"), "950");
  Keys({"Escape"});
  const int status = window.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quellmark
