// The operator's window as a real window (offscreen): its controls, the form, a whole job driven
// by Go, Exit in the middle of a transfer, and a start without files.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "jobs/production/OrderBook.h"
#include "protocol/DemoUpload.h"
#include "record/ProductionRecord.h"
#include "record/Sha256.h"
#include "record/line/LineDatabase.h"
#include "settings/AccessCodes.h"
#include "settings/ProfileFile.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Line.h"
#include "support/Pty.h"
#include "support/SettingsAfterJob.h"
#include "support/TempDir.h"
#include "ui/AboutDlg.h"
#include "ui/BenchDlg.h"
#include "ui/QuellmarkDlg.h"
#include "ui/core/DialogCore.h"
#include "ui/core/DialogTemplate.h"
#include "ui/core/WindowFolder.h"

namespace quellmark::ui {
namespace {

using Steady = std::chrono::steady_clock;

// Every test works in a directory of its own, as the operator's bench does.
class UiTest : public ::testing::Test {
 protected:
  UiTest() : previous_(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(dir_.path().string()));
  }
  ~UiTest() override {
    QDir::setCurrent(previous_);
    ::unsetenv("QUELLMARK_EXTRA_PORTS");
    ::unsetenv("QUELLMARK_ONLY_EXTRA_PORTS");
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void WriteFirmwareFiles(std::size_t image_bytes) {
    WriteFile("Zkeb.dll", "BOOT");
    std::string image(image_bytes, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
    WriteFile("ZK900.zkhw", image);
    WriteFile("zktm.dll", std::string(20480, 'p'));
  }
  // Lists only the board's port, so that it is the one selected.
  void ListOnly(const sim::PtyBoard& board) {
    ::setenv("QUELLMARK_EXTRA_PORTS", (board.port_name() + "=Simulated board").c_str(), 1);
    ::setenv("QUELLMARK_ONLY_EXTRA_PORTS", "1", 1);
  }
  // A board whose firmware answers at 128000, listed alone; it lives as long as the test.
  sim::PtyBoard& ListedBoard() {
    sim::SimOptions options;
    options.firmware_rate = 128000;
    boards_.push_back(std::make_unique<sim::PtyBoard>(options));
    EXPECT_TRUE(boards_.back()->Start());
    ListOnly(*boards_.back());
    return *boards_.back();
  }
  std::unique_ptr<CQuellmarkDlg> Open() {
    // Each message, and what the Go button read while it was up.
    auto dlg = std::make_unique<CQuellmarkDlg>([this](const QString& m) {
      messages_.push_back(m);
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CQuellmarkDlg*>(top)) {
          if (auto* go = qobject_cast<QPushButton*>(window->Control(kIdGo))) {
            captions_.push_back(go->text().toStdString());
          }
        }
      }
    });
    dlg->show();
    return dlg;
  }
  template <typename T>
  static T* Get(CQuellmarkDlg& dlg, int id) {
    return qobject_cast<T*>(dlg.Control(id));
  }
  static QString Status(CQuellmarkDlg& dlg) { return Get<QLineEdit>(dlg, kIdStatus)->text(); }

  // Answers the operator's prompts as they come, in turn: a text typed as a badge scanner types
  // it (its characters, then Enter), or nothing to press Cancel. The prompt runs modal inside
  // the test's own waiting, so it is answered from a timer; `prompts` counts those seen.
  void AnswerOperatorPrompts(std::vector<std::optional<QString>> answers) {
    auto* timer = new QTimer(qApp);
    auto left = std::make_shared<std::vector<std::optional<QString>>>(std::move(answers));
    QObject::connect(timer, &QTimer::timeout, [this, timer, left] {
      QWidget* prompt = QApplication::activeModalWidget();
      if (prompt == nullptr || prompt->objectName() != "operator" ||
          prompt->property("answered").toBool())
        return;
      prompt->setProperty("answered", true);
      ++prompts_;
      const auto answer = left->front();
      left->erase(left->begin());
      if (left->empty()) timer->deleteLater();
      auto* name = prompt->findChild<QLineEdit*>(QString("id%1").arg(kIdOperatorName));
      if (!answer) {
        QTest::mouseClick(prompt->findChild<QPushButton*>(QString("id%1").arg(kIdOperatorCancel)),
                          Qt::LeftButton);
        return;
      }
      QTest::keyClicks(name, *answer);
      QTest::keyClick(name, Qt::Key_Return);
    });
    timer->start(20);
  }
  // An order of the folder's record for the image WriteFirmwareFiles writes, named in the
  // settings file for every front end.
  void MakeFolderOrder(const std::string& name, int quantity, const std::string& values) {
    const std::string image = test::ReadFile(dir_ / "ZK900.zkhw");
    OrderRow order;
    order.name = name;
    order.quantity = quantity;
    order.image_name = "ZK900.zkhw";
    order.image_sha256 =
        Sha256::Hex(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    order.settings = values;
    ProductionRecord record(dir_ / kRecordFileName);
    bool existed = false;
    ASSERT_EQ(record.AddOrder(order, existed), "");
    ASSERT_TRUE(WriteProfileStrings(dir_ / "qmComConfig", "Bench", {{"order", name}}));
  }

  test::TempDir dir_;
  int prompts_ = 0;
  std::vector<std::unique_ptr<sim::PtyBoard>> boards_;
  QString previous_;
  std::vector<QString> messages_;
  std::vector<std::string> captions_;  // the Go button's text while each message was up
};

TEST_F(UiTest, ControlsAsTheTemplateGivesThem) {
  WriteFirmwareFiles(1024);
  auto dlg = Open();
  EXPECT_EQ(dlg->windowTitle(), "Quellmark V1.6");
  EXPECT_TRUE(messages_.empty());
  std::vector<QWidget*> tab_stops;
  for (const auto& c : kMainControls) {
    if (c.id < 0) continue;
    QWidget* w = dlg->Control(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    EXPECT_EQ(w->objectName(), QString("id%1").arg(c.id));
    EXPECT_EQ(w->property("controlId").toInt(), c.id);
    EXPECT_EQ(dlg->findChild<QWidget*>(QString("id%1").arg(c.id)), w);
    const bool shown = c.visible && c.id != kIdDeviceId && c.id != kIdDeviceIdLabel;
    EXPECT_EQ(w->isVisible(), shown) << c.id;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(l->text(), QString::fromUtf8(c.text));
    }
    if (w->focusPolicy() & Qt::TabFocus) tab_stops.push_back(w);
  }
  // Static texts carry their texts too, and every text fits its place.
  int labels = 0;
  for (auto* label : dlg->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    ++labels;
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
  }
  int template_labels = 0;
  for (const auto& c : kMainControls) {
    template_labels += c.kind == ControlKind::kLabel && c.visible && c.id != kIdDeviceIdLabel;
  }
  EXPECT_EQ(labels, template_labels);
  // Tab order: the template's order, Exit first; the focus starts in the port box (where no
  // Enter ends the window).
  ASSERT_FALSE(tab_stops.empty());
  EXPECT_EQ(tab_stops.front(), dlg->Control(kIdExit));
  EXPECT_TRUE(dlg->focusWidget() == dlg->Control(kIdPort) ||
              dlg->Control(kIdPort)->isAncestorOf(dlg->focusWidget()));
  QWidget* w = tab_stops.front();
  for (std::size_t i = 1; i < tab_stops.size(); ++i) {
    w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().isEmpty() ||
           !w->objectName().startsWith("id")) {
      w = w->nextInFocusChain();
    }
    EXPECT_EQ(w, tab_stops[i]) << i;
  }
  // The form shows the settings; the lists fill the combo boxes.
  EXPECT_EQ(Get<QComboBox>(*dlg, kIdBaud)->currentText(), "9600");
  EXPECT_EQ(Get<QComboBox>(*dlg, kIdBaud)->count(), 10);
  EXPECT_EQ(Get<QComboBox>(*dlg, kIdProto)->itemText(19), "150");
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdVersion)->text(), "0.0");
  EXPECT_EQ(Get<QProgressBar>(*dlg, kIdProgress)->maximum(), 20);
}

TEST_F(UiTest, FormTransfers) {
  WriteFile("qmComConfig",
            "[Quellmark]\nbaudrate=9600\nDeviceId=77\nfun_89=" + std::to_string(kDeviceIdAccessCode) + "\n");
  auto dlg = Open();
  EXPECT_TRUE(dlg->Control(kIdDeviceId)->isVisible());
  EXPECT_TRUE(dlg->Control(kIdDeviceIdLabel)->isVisible());
  // A field without a number is refused, named by its label; nothing is taken.
  Get<QComboBox>(*dlg, kIdBaud)->setEditText("letters");
  Get<QLineEdit>(*dlg, kIdDeviceId)->setText("");
  std::string problem;
  EXPECT_EQ(TakeForm(dlg->panel().ReadForm(), dlg->settings(), problem), kFormRefused);
  EXPECT_EQ(problem, "baudrate/波特率 \"letters\" holds no number; DeviceID(0-65536) \"\" holds no "
                     "number");
  Get<QComboBox>(*dlg, kIdBaud)->setEditText("4800");
  Get<QLineEdit>(*dlg, kIdDeviceId)->setText("65535");
  Get<QLineEdit>(*dlg, kIdFilter)->setText("6000");
  EXPECT_EQ(TakeForm(dlg->panel().ReadForm(), dlg->settings(), problem), 0) << problem;
  EXPECT_EQ(dlg->settings().values().baudrate, 4800);
  EXPECT_EQ(dlg->settings().values().DeviceId, 65535);
  EXPECT_EQ(dlg->settings().values().filter, 6000);
  EXPECT_EQ(DeviceSettings("qmComConfig").values().DeviceId, 65535) << "saved";
}

TEST_F(UiTest, HiddenDeviceIdStillCarriesTheIdentifier) {
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=321\n");
  auto dlg = Open();
  EXPECT_FALSE(dlg->Control(kIdDeviceId)->isVisible());
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdDeviceId)->text(), "321");
  std::string problem;
  EXPECT_EQ(TakeForm(dlg->panel().ReadForm(), dlg->settings(), problem), 0);
  EXPECT_EQ(DeviceSettings("qmComConfig").values().DeviceId, 321);
}

TEST_F(UiTest, StartWithoutFilesStillWorks) {
  sim::PtyBoard board({});
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  EXPECT_EQ(messages_, (std::vector<QString>{"prog load failed!", "zkhw load failed!"}));
  // A range of 0..0 would be drawn as an endless busy animation: the bar stands empty and still.
  auto* bar = Get<QProgressBar>(*dlg, kIdProgress);
  EXPECT_GT(bar->maximum(), bar->minimum());
  EXPECT_EQ(bar->value(), bar->minimum());
  auto* port = Get<QComboBox>(*dlg, kIdPort);
  ASSERT_EQ(port->count(), 1);
  EXPECT_EQ(dlg->GetSelectedPortName().toStdString(), board.port_name());
  // Typed text counts too: a name in parentheses, or a name typed as it is; words are none.
  const std::pair<const char*, const char*> typed[] = {
      {"COM12", "COM12"}, {"(COM12)", "COM12"}, {"/dev/ttyUSB3", "ttyUSB3"}, {"no port", ""}};
  for (const auto& [text, name] : typed) {
    port->setEditText(text);
    EXPECT_EQ(dlg->GetSelectedPortName(), name) << text;
  }
}

// The image and the boot request are read at each job's start: files copied in after start-up are
// the ones sent, and an image replaced between two jobs is the new one.
TEST_F(UiTest, TheImageIsReadAtEachJobsStart) {
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.new_board_after_ping = true;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  EXPECT_EQ(messages_, (std::vector<QString>{"prog load failed!", "zkhw load failed!"}));
  for (const std::size_t size : {256u, 384u}) {
    WriteFirmwareFiles(size);  // copied in while the window runs
    const auto jobs = dlg->worker().jobs_finished();
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() > jobs; }, 30000));
    EXPECT_EQ(Status(*dlg), "config setting ok");
    EXPECT_EQ(board.WithBoard([](sim::SimBoard& b) { return b.image().size(); }), size);
  }
}

// Settings that cannot be used are said before anything else, and no job touches a board on
// them: a file that cannot be read, or a counter that another Quellmark holds.
TEST_F(UiTest, UnusableSettingsAreSaidAtStartAndNoJobRuns) {
  const std::string id_on =
      "[Quellmark]\nbaudrate=9600\nDeviceId=12\nfun_89=" + std::to_string(kDeviceIdAccessCode) + "\n";
  struct Case {
    std::string settings;
    bool hold_counter;
    std::string message;
    QString status;
  };
  const Case cases[] = {
      {"[Quellmark]\nbaudrate=9600\nDeviceId=12\nhwpath=\xB9\xCC.zkhw\n", false,
       "qmComConfig cannot be read: not UTF-8 text", "qmComConfig cannot be read: not UTF-8 text"},
      {id_on, true, "DeviceId counter in use by another Quellmark (process ",
       "DeviceId counter in use by another Quellmark (process "},
  };
  for (const auto& c : cases) {
    messages_.clear();
    WriteFile("qmComConfig", c.settings);
    std::unique_ptr<DeviceSettings> holder;
    if (c.hold_counter) {
      holder = std::make_unique<DeviceSettings>("qmComConfig");
      std::string error;
      ASSERT_TRUE(holder->LockCounter(error)) << error;
    }
    sim::PtyBoard& board = ListedBoard();
    auto dlg = Open();
    ASSERT_FALSE(messages_.empty());
    EXPECT_TRUE(messages_[0].startsWith(QString::fromStdString(c.message)))
        << messages_[0].toStdString();
    Get<QCheckBox>(*dlg, kIdOnlyConfig)->setChecked(true);
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 10000));
    EXPECT_TRUE(Status(*dlg).startsWith(c.status)) << Status(*dlg).toStdString();
    EXPECT_EQ(dlg->statusColor(), kStatusRefused) << "no board failed: not red";
    EXPECT_TRUE(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty());
    std::ifstream in("qmComConfig", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.settings);
  }
}

TEST_F(UiTest, GoRunsAWholeJobToGreen) {
  WriteFirmwareFiles(300 * 128);
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.hw_version = 4;
  options.sw_version = 21;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  auto* go = Get<QPushButton>(*dlg, kIdGo);
  QTest::mouseClick(go, Qt::LeftButton);
  EXPECT_EQ(go->text(), "Stop");
  bool saw_progress = false;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        saw_progress = saw_progress || Status(*dlg).startsWith("update ");
        return Status(*dlg) == "config setting ok";
      },
      20000));
  EXPECT_TRUE(saw_progress);
  EXPECT_EQ(dlg->statusColor(), kStatusGreen);
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdStatus)->palette().color(QPalette::Text), QColor(0, 255, 0));
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdVersion)->text(), "4.21");
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdDeviceId)->text(), "2");
  // The caption follows the job; the progress bar stands full after the update.
  EXPECT_TRUE(QTest::qWaitFor([&] { return go->text() == "Go"; }, 2000));
  EXPECT_FALSE(dlg->worker().busy());
  auto* bar = Get<QProgressBar>(*dlg, kIdProgress);
  EXPECT_EQ(bar->maximum(), 20) << "the program file's KiB";
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(board.WithBoard([](sim::SimBoard& b) { return b.image().size(); }), 300u * 128u);

  // The window's job has its row in the production record.
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeGreen);
  EXPECT_EQ(rows.Get(0, "port"), board.port_name());
  EXPECT_EQ(rows.Get(0, "mode"), "update+config");
  EXPECT_EQ(rows.Get(0, "image_size"), std::to_string(300 * 128));
  EXPECT_EQ(rows.Get(0, "hw_version"), "4");
  EXPECT_EQ(rows.Get(0, "sw_version"), "21");
  EXPECT_EQ(rows.Get(0, "firmware_rate"), "128000");
  EXPECT_EQ(rows.Get(0, "device_id"), std::nullopt) << "identifier programming is off";

  // And it told the line's page what its port did: the job's end, within a second or so.
  StationStates states;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return ProductionRecord(dir_ / kRecordFileName).ReadStations(states).empty() &&
               states.size() == 1 && states[0].phase == kOutcomeGreen;
      },
      5000));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].port, board.port_name());
  EXPECT_EQ(states[0].last_outcome, kOutcomeGreen);
  EXPECT_EQ(states[0].status, "config setting ok");
}

// On a line, the window's board gets its identifier from the line's counter, and its row goes to
// the line's database.
TEST_F(UiTest, OnALineTheIdentifierAndTheRowAreTheLines) {
  std::string database;
  const std::string line = test::NewLineDatabase(&database);
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  WriteFirmwareFiles(128);
  // Another bench of the line has taken identifiers 40..49 already.
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=40\nfun_89=" +
                               std::to_string(kDeviceIdAccessCode) + "\n[Line]\ndsn=" + line +
                               "\nblock=4\n");
  {
    LineDatabase other(line);
    other.AllowCreation();
    bool seeded = false;
    ASSERT_EQ(other.Seed(40, seeded), "");
    std::int64_t first = 0, last = 0;
    ASSERT_EQ(other.ReserveBlock("another-bench", 10, "another-holder", first, last), "");
  }
  sim::SimOptions options;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  // The form shows what the next board gets: the line's identifier, not the folder's 40.
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdDeviceId)->text(), "50");
  QTest::mouseClick(Get<QCheckBox>(*dlg, kIdOnlyConfig), Qt::LeftButton);
  QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status(*dlg) == "config setting ok"; }, 20000))
      << Status(*dlg).toStdString();
  const auto values = board.WithBoard([](sim::SimBoard& b) { return b.values(); });
  ASSERT_EQ(values.count(89), 1u);
  EXPECT_EQ(values.at(89).first * 256 + values.at(89).second, 50) << "the line's next identifier";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Get<QLineEdit>(*dlg, kIdDeviceId)->text() == "51"; },
                              5000))
      << Get<QLineEdit>(*dlg, kIdDeviceId)->text().toStdString();
  // The row is written, and sent, as the job ends.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->worker().start_flag(); }, 5000));
  EXPECT_EQ(test::Psql(database, "SELECT device_id || ' ' || outcome FROM quellmark_jobs"),
            std::vector<std::string>{"50 green"});
  // What the port did went to the line's page as well.
  const std::string told = "SELECT device_id || ' ' || phase FROM quellmark_stations";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return test::Psql(database, told) == std::vector<std::string>{"50 green"}; }, 5000))
      << test::Psql(database, told).size();
}

// A DeviceID typed over the next one, and held by a board already, is programmed again only when
// the operator says so; the record shows the repeat, and the form goes back above the highest.
TEST_F(UiTest, AnIdentifierABoardHoldsIsProgrammedAgainOnlyWhenTheOperatorSaysSo) {
  WriteFirmwareFiles(128);
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=120\nfun_89=" +
                               std::to_string(kDeviceIdAccessCode) + "\n");
  sim::SimOptions options;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  std::vector<std::string> questions;
  bool answer = false;
  dlg->question_box_ = [&](const QString& text) {
    questions.push_back(text.toStdString());
    return answer;
  };
  QTest::mouseClick(Get<QCheckBox>(*dlg, kIdOnlyConfig), Qt::LeftButton);
  auto* field = Get<QLineEdit>(*dlg, kIdDeviceId);
  const auto run_job = [&] {
    const auto jobs = dlg->worker().jobs_finished();
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() > jobs; }, 20000));
  };
  const auto sent = [&] {
    return test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }));
  };
  run_job();
  EXPECT_EQ(sent(), std::vector<int>{120});
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "121"; }, 2000));

  field->setText("120");
  run_job();  // the operator says no
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].rfind("DeviceId 120 went to a board on ", 0), 0u) << questions[0];
  EXPECT_NE(questions[0].find("(row 1). Program it again?"), std::string::npos) << questions[0];
  EXPECT_EQ(dlg->statusColor(), kStatusRefused) << "the board was not touched: not red";
  EXPECT_EQ(sent(), std::vector<int>{120}) << "the board was not touched";
  EXPECT_EQ(DeviceSettings("qmComConfig").values().DeviceId, 121) << "the refused one is not kept";

  field->setText("120");
  answer = true;
  run_job();  // the operator says yes
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(sent(), (std::vector<int>{120, 120}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "121"; }, 2000)) << "above the highest";
  run_job();  // the next board: the repeat was for one board only
  EXPECT_EQ(sent(), (std::vector<int>{120, 120, 121}));
  EXPECT_EQ(questions.size(), 2u);

  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 4u);
  EXPECT_EQ(rows.Get(1, "outcome"), kOutcomeRefused);
  EXPECT_EQ(rows.Get(1, "device_id"), std::nullopt) << "a refused form spends no identifier";
  EXPECT_EQ(rows.Get(2, "outcome"), kOutcomeGreen);
  EXPECT_EQ(rows.Get(2, "device_id"), "120");
  EXPECT_EQ(rows.Get(2, "id_note").value_or("").rfind("repeat: DeviceId 120", 0), 0u);
}

// After a job in either window the settings file holds the versions the board answered and the
// next identifier, and every other value as it was.
TEST_F(UiTest, TheSettingsFileAfterAJobInBothWindows) {
  WriteFirmwareFiles(4 * 128);
  const struct {
    const char* name;
    bool bench_window;
    bool only_config;
    std::uint16_t hw;
    std::uint16_t sw;
  } cases[] = {
      {"main window, update and configuration", false, false, 9, 77},
      {"main window, configuration only", false, true, 5, 55},
      {"bench window, update and configuration", true, false, 6, 66},
  };
  int device_id = 500;
  WriteFile("qmComConfig", test::FullSettings(device_id, true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions options;
    options.start_in_boot_loader = !c.only_config;
    options.boot_rate = 128000;
    options.firmware_rate = 128000;
    options.hw_version = c.hw;
    options.sw_version = c.sw;
    sim::PtyBoard board(options);
    ASSERT_TRUE(board.Start());
    const auto before = test::SettingsValues(dir_ / "qmComConfig");
    if (!c.bench_window) {
      ListOnly(board);
      auto dlg = Open();
      if (c.only_config) QTest::mouseClick(Get<QCheckBox>(*dlg, kIdOnlyConfig), Qt::LeftButton);
      QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 30000));
      EXPECT_EQ(Status(*dlg), "config setting ok");
    } else {
      // In the file's [Bench] section, which the first job wrote the counter's home into.
      ASSERT_TRUE(
          WriteProfileStrings(dir_ / "qmComConfig", "Bench", {{"ports", board.port_name()}}));
      CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
      QTest::keyClick(&bench, Qt::Key_Return);
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kGreen; }, 30000))
          << bench.Tile(0)->small().toStdString();
    }
    ++device_id;
    test::ExpectSettingsAfterJob(before, test::SettingsValues(dir_ / "qmComConfig"),
                                 std::to_string(c.hw), std::to_string(c.sw), device_id,
                                 test::ReadFile(dir_ / "qmComConfig"));
  }
}

// A refusal that names two fields is said whole in a message box; the status box shows its
// start, and the whole text on hover.
TEST_F(UiTest, ARefusalIsSaidWhole) {
  WriteFirmwareFiles(128);
  sim::PtyBoard& board = ListedBoard();
  auto dlg = Open();
  messages_.clear();
  captions_.clear();
  QTest::mouseClick(Get<QCheckBox>(*dlg, kIdOnlyConfig), Qt::LeftButton);
  for (const int id : {kIdTankHeight, kIdFilter}) {
    auto* field = Get<QLineEdit>(*dlg, id);
    field->clear();
    QTest::keyClicks(field, id == kIdTankHeight ? "" : "x");
  }
  QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 10000));
  // Said once the job has ended: the button beneath the box reads Go.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, 5000));
  ASSERT_EQ(messages_.size(), 1u);
  ASSERT_EQ(captions_.size(), 1u);
  EXPECT_EQ(captions_[0], "Go");
  const std::string said = messages_[0].toStdString();
  EXPECT_NE(said.find("tank height"), std::string::npos) << said;
  EXPECT_NE(said.find("filter"), std::string::npos) << said;
  auto* status = Get<QLineEdit>(*dlg, kIdStatus);
  EXPECT_EQ(status->text(), messages_[0]);
  EXPECT_EQ(status->toolTip(), messages_[0]);
  EXPECT_EQ(status->cursorPosition(), 0) << "the start shows";
  EXPECT_EQ(dlg->statusColor(), kStatusRefused) << "a refusal is no failure of a board";
  EXPECT_TRUE(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty());
}

// A copied folder whose operator answers No to "Is this the bench now?" hands out no DeviceId;
// every job of a folder that programs them programs one, "Only update config" too: the window
// says that no board is programmed, and none is.
TEST_F(UiTest, AFolderThatIsNotTheBenchSaysNoBoardIsProgrammedAndProgramsNone) {
  WriteFirmwareFiles(128);
  sim::PtyBoard& board = ListedBoard();
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=5\nfun_89=5092618\n[Bench]\n"
                           "home_computer=elsewhere-pc\nhome_folder=/elsewhere\n");
  std::vector<QString> asked;
  // The question comes as the window opens: No.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked.push_back(box->text());
      box->button(QMessageBox::No)->click();
    }
  });
  answer.start(50);
  auto dlg = Open();
  answer.stop();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].endsWith("Is this the bench now?")) << asked[0].toStdString();
  bool said = false;
  for (const auto& m : messages_) {
    said = said || m.contains("This window programs no board meanwhile: every job of this folder "
                              "programs a DeviceId (\"Only update config\" too).");
  }
  EXPECT_TRUE(said) << (messages_.empty() ? std::string() : messages_.back().toStdString());
  QTest::mouseClick(Get<QCheckBox>(*dlg, kIdOnlyConfig), Qt::LeftButton);
  QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 10000));
  EXPECT_TRUE(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty());
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeRefused);
}

// A folder this user may not write to is said at start, in words, by both windows.
TEST_F(UiTest, AFolderThatCannotBeWrittenIsSaidAtStart) {
  WriteFirmwareFiles(128);
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=5\n");
  // As root every folder can be written: the windows run as another user then.
  const bool as_root = ::geteuid() == 0;
  std::filesystem::permissions(
      dir_.path(), as_root ? std::filesystem::perms(0755) : std::filesystem::perms(0555));
  if (as_root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  // Whatever happens below, the next test runs as before.
  struct Restore {
    bool as_root;
    std::filesystem::path dir;
    ~Restore() {
      if (as_root && ::seteuid(0) != 0) std::abort();
      std::filesystem::permissions(dir, std::filesystem::perms(0700));
    }
  } restore{as_root, dir_.path()};
  for (const bool bench_window : {false, true}) {
    SCOPED_TRACE(bench_window ? "bench window" : "main window");
    messages_.clear();
    if (bench_window) {
      CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
    } else {
      auto dlg = Open();
    }
    ASSERT_FALSE(messages_.empty());
    const std::string said = messages_[0].toStdString();
    EXPECT_EQ(said.rfind("This folder cannot be written (" + dir_.path().string() + ": ", 0), 0u)
        << said;
    EXPECT_NE(said.find("Start Quellmark in a folder this user may write to"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("error 13"), std::string::npos) << "words, not a number";
  }
}

// No board is touched whose row cannot be written, in both windows: the job is refused first
// and says why (the board was configured green, "not recorded").
TEST_F(UiTest, BothWindowsRefuseAJobWhoseRowCannotBeWritten) {
  WriteFirmwareFiles(4 * 128);
  std::filesystem::create_directory(dir_ / kRecordFileName);  // no database can go there
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=5\n[Bench]\nports=" +
                               board.port_name() + "\n");
  const std::string why = "no board is touched while its row cannot be written: production.sqlite";
  {
    auto dlg = Open();
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 30000));
    EXPECT_EQ(Status(*dlg).toStdString().rfind(why, 0), 0u) << Status(*dlg).toStdString();
    EXPECT_EQ(dlg->statusColor(), kStatusRefused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, 5000));
    EXPECT_EQ(messages_.back().toStdString().rfind(why, 0), 0u) << messages_.back().toStdString();
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdExit), Qt::LeftButton);
  }
  {
    // The board is not touched: its tile is grey, and sounds, for the bench wants mending.
    CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
    int beeps = 0;
    bench.beep = [&] { ++beeps; };
    QTest::keyClick(&bench, Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kUntouched; }, 30000))
        << bench.Tile(0)->small().toStdString();
    EXPECT_EQ(bench.Tile(0)->large(), "not touched");
    EXPECT_EQ(bench.Tile(0)->small().toStdString().rfind(why, 0), 0u)
        << bench.Tile(0)->small().toStdString();
    EXPECT_EQ(beeps, 1);
    QTest::keyClick(&bench, Qt::Key_Escape);
  }
  EXPECT_TRUE(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty());
  EXPECT_EQ(board.WithBoard([](sim::SimBoard& b) { return b.image().size(); }), 0u);
}

// A board in its boot loader (boot loader and firmware at 128000); paced, its update takes as long
// as the line makes it (about 12 s for 1024 blocks), as the tests of a running job have it.
sim::SimOptions BootBoard(bool paced = false) {
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.pace = paced;
  return options;
}

// While a job runs the Go button reads "Stop" and stops it: at its next safe point, the row
// "stopped", no identifier sent; the caption reads "Go" again and the progress bar, which moved
// with the update, starts again with the next job. After a job nothing starts by itself.
TEST_F(UiTest, StopEndsTheJobAndTheCaptionFollowsIt) {
  WriteFirmwareFiles(512 * 128);
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=40\nfun_89=5092618\n");
  sim::PtyBoard board(BootBoard(true));
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  auto* go = Get<QPushButton>(*dlg, kIdGo);
  auto* bar = Get<QProgressBar>(*dlg, kIdProgress);
  EXPECT_EQ(go->text(), "Go");
  QTest::mouseClick(go, Qt::LeftButton);
  EXPECT_EQ(go->text(), "Stop");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 20000)) << Status(*dlg).toStdString();
  EXPECT_LT(bar->value(), bar->maximum());
  EXPECT_TRUE(Status(*dlg).startsWith("update ")) << Status(*dlg).toStdString();

  QTest::mouseClick(go, Qt::LeftButton);  // Stop
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return go->text() == "Go"; }, 2000));
  EXPECT_EQ(Status(*dlg), "stopped");
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeStopped);
  EXPECT_EQ(rows.Get(0, "phase"), "update");
  // The row says where the job was as the window showed it: the update's percent.
  EXPECT_EQ(rows.Get(0, "status").value_or("").rfind("update ", 0), 0u) << *rows.Get(0, "status");
  EXPECT_TRUE(test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); })).empty());
  EXPECT_EQ(Get<QLineEdit>(*dlg, kIdDeviceId)->text(), "40") << "no identifier was used up";
  QTest::qWait(300);
  EXPECT_EQ(dlg->worker().jobs_finished(), 1u) << "nothing starts by itself";
  EXPECT_FALSE(dlg->worker().busy());

  // The next press starts the next job on the same board, to its end.
  QTest::mouseClick(go, Qt::LeftButton);
  EXPECT_EQ(go->text(), "Stop");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 0; }, 2000)) << "a new job's bar";
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 2; }, 60000))
      << Status(*dlg).toStdString();
  EXPECT_EQ(Status(*dlg), "config setting ok");
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(QTest::qWaitFor([&] { return go->text() == "Go"; }, 2000));
  EXPECT_EQ(test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); })),
            std::vector<int>{40});
}

// Exit, Esc and the close box ask first while a job runs: No leaves the window and the job as
// they are; Yes stops the job and closes at once, the port free again and the row "stopped".
TEST_F(UiTest, ClosingDuringAJobAsksFirst) {
  WriteFirmwareFiles(1024 * 128);
  sim::PtyBoard board(BootBoard(true));
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  std::vector<QString> asked;
  bool answer = false;
  dlg->close_question_ = [&](const QString& text) {
    asked.push_back(text);
    return answer;
  };
  QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status(*dlg).startsWith("update "); }, 10000));
  const struct {
    const char* name;
    void (*act)(CQuellmarkDlg&);
  } ways[] = {
      {"Exit", [](CQuellmarkDlg& d) { QTest::mouseClick(d.Control(kIdExit), Qt::LeftButton); }},
      {"Esc", [](CQuellmarkDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close box", [](CQuellmarkDlg& d) { d.close(); }},
  };
  for (const auto& way : ways) {
    asked.clear();
    way.act(*dlg);
    ASSERT_EQ(asked.size(), 1u) << way.name;
    EXPECT_EQ(asked[0], QString::fromUtf8(DialogCore::kCloseQuestion)) << way.name;
    EXPECT_TRUE(dlg->isVisible()) << way.name;
    EXPECT_TRUE(dlg->worker().busy()) << way.name << ": the job runs on";
  }
  answer = true;
  asked.clear();
  const auto start = Steady::now();
  QTest::mouseClick(Get<QPushButton>(*dlg, kIdExit), Qt::LeftButton);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(1200));
  dlg.reset();
  DeviceLink link;
  EXPECT_TRUE(link.Open(board.port_name(), 9600)) << "the worker is gone and the port free";
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeStopped);
}

// Stop after the identifier went out, before the board's echo: the job ends stopped, the
// identifier is a gap that no board gets again, and the next job, in the same window, programs
// the next one.
TEST_F(UiTest, AStopAfterTheIdentifierWentOutNeverHandsItOutAgain) {
  WriteFirmwareFiles(256);
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=60\nfun_89=5092618\n");
  sim::SimOptions options;
  options.firmware_rate = 128000;
  options.slow_command = 89;  // its echo comes late
  options.slow_ms = 5000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  auto dlg = Open();
  auto* go = Get<QPushButton>(*dlg, kIdGo);
  Get<QCheckBox>(*dlg, kIdOnlyConfig)->setChecked(true);
  const auto sent = [](sim::PtyBoard& b) {
    return test::IdentifiersIn(b.WithBoard([](sim::SimBoard& s) { return s.frames(); }));
  };
  QTest::mouseClick(go, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sent(board).empty(); }, 20000))
      << Status(*dlg).toStdString();
  QTest::mouseClick(go, Qt::LeftButton);  // Stop, while the board has not echoed it
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 5000));
  EXPECT_EQ(Status(*dlg), "stopped");
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeStopped);
  EXPECT_EQ(rows.Get(0, "device_id"), "60");
  EXPECT_EQ(rows.Get(0, "device_id_state"), kIdGap);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Get<QLineEdit>(*dlg, kIdDeviceId)->text() == "61"; }, 2000))
      << Get<QLineEdit>(*dlg, kIdDeviceId)->text().toStdString();

  // The operator sets the board aside; the next one, on another port, gets the next identifier.
  sim::SimOptions sound;
  sound.firmware_rate = 128000;
  sim::PtyBoard next(sound);
  ASSERT_TRUE(next.Start());
  ListOnly(next);
  dlg->RefreshPortList();
  QTest::mouseClick(go, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 2; }, 30000))
      << Status(*dlg).toStdString();
  EXPECT_EQ(Status(*dlg), "config setting ok");
  EXPECT_EQ(sent(board), std::vector<int>{60});
  EXPECT_EQ(sent(next), std::vector<int>{61});
  EXPECT_NE(test::ReadFile(dir_ / "qmComConfig").find("DeviceId=62"), std::string::npos);
}

// While idle, Esc and the close box close the window without a question. Enter never does, nor
// does it start or stop a job, wherever the focus is (a badge scanner's Enter outside the prompt);
// the focus starts in the port box.
TEST_F(UiTest, EnterNeverClosesTheWindowNorStartsAJob) {
  WriteFirmwareFiles(256);
  struct Case {
    const char* name;
    void (*act)(CQuellmarkDlg&);
    bool closes;
  };
  const Case cases[] = {
      {"Esc", [](CQuellmarkDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, true},
      {"close box", [](CQuellmarkDlg& d) { d.close(); }, true},
      {"Enter where the focus starts",
       [](CQuellmarkDlg& d) { QTest::keyClick(d.focusWidget(), Qt::Key_Return); },
       false},
      {"Enter in an edit box",
       [](CQuellmarkDlg& d) {
         d.Control(kIdFilter)->setFocus();
         QTest::keyClick(d.Control(kIdFilter), Qt::Key_Return);
       },
       false},
      {"Enter on Exit",
       [](CQuellmarkDlg& d) {
         d.Control(kIdExit)->setFocus();
         QTest::keyClick(d.Control(kIdExit), Qt::Key_Enter);
       },
       false},
      {"Enter on Go",
       [](CQuellmarkDlg& d) {
         d.Control(kIdGo)->setFocus();
         QTest::keyClick(d.Control(kIdGo), Qt::Key_Return);
       },
       false},
  };
  for (const auto& c : cases) {
    auto dlg = Open();
    int asked = 0;
    dlg->close_question_ = [&](const QString&) { return ++asked, true; };
    QWidget* focus = dlg->focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus == dlg->Control(kIdPort) || dlg->Control(kIdPort)->isAncestorOf(focus))
        << "the port box first, not " << focus->objectName().toStdString();
    int result = -1;
    QObject::connect(dlg.get(), &QDialog::finished, [&](int r) { result = r; });
    c.act(*dlg);
    QTest::qWait(c.closes ? 0 : 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return (result != -1) == c.closes; }, 3000)) << c.name;
    EXPECT_EQ(dlg->isVisible(), !c.closes) << c.name;
    EXPECT_FALSE(dlg->worker().busy()) << c.name << ": no job";
    EXPECT_EQ(asked, 0) << c.name << ": nothing to ask while idle";
  }
}

TEST_F(UiTest, HiddenDemoButtonRunsTheDemoUpload) {
  WriteFile("ZK900.zkhw", std::string(128, 'd'));
  test::Pty line;
  ::setenv("QUELLMARK_EXTRA_PORTS", line.port_name().c_str(), 1);
  ::setenv("QUELLMARK_ONLY_EXTRA_PORTS", "1", 1);
  auto dlg = Open();
  auto* demo = Get<QPushButton>(*dlg, kIdDemo);
  EXPECT_FALSE(demo->isVisible());
  demo->click();
  const std::string sent = line.Receive(6 + 3 * 132 + 1, 3000);
  EXPECT_EQ(sent.substr(0, 6), kDemoUnlockText);
  EXPECT_EQ(sent.size(), 6u + 3 * 132 + 1);
  EXPECT_EQ(sent.back(), '\x04');
}

TEST_F(UiTest, AboutBox) {
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), QString::fromUtf8("关于 Quellmark"));
  auto* text = about.findChild<QLabel*>("aboutText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QString::fromUtf8("Quellmark，1.0 版"));
  auto* ok = about.findChild<QPushButton*>("id1");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), QString::fromUtf8("确定"));
  EXPECT_TRUE(ok->isDefault());

  // Commands 16 to 31 open it from the main window; others do not.
  auto dlg = Open();
  int opened = 0;
  for (int command : {16, 31, 48, 0xF060}) {
    QTimer::singleShot(50, [&] {
      if (auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
        ++opened;
        box->accept();
      }
    });
    dlg->OnSysCommand(command);
    QTest::qWait(80);
  }
  EXPECT_EQ(opened, 2);
}

// The main window's menu hands the folder over to the bench window: the main window ends (and
// with it its hold on the folder's counter), and the bench window opens on the same settings.
TEST_F(UiTest, TheMenuHandsTheFolderToTheBenchWindow) {
  WriteFirmwareFiles(256);
  WriteFile("qmComConfig",
            "[Quellmark]\nbaudrate=9600\nDeviceId=90\nfun_89=5092618\n[Bench]\nports=COM5,,COM7\n");
  auto dlg = Open();
  EXPECT_FALSE(dlg->bench_requested());
  dlg->OnSysCommand(kBenchCommand);
  EXPECT_TRUE(dlg->bench_requested());
  EXPECT_FALSE(dlg->isVisible());
  dlg.reset();

  CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_EQ(bench.windowTitle(), "Quellmark bench");
  EXPECT_EQ(qobject_cast<QLineEdit*>(bench.Control(kIdDeviceId))->text(), "90");
  // The slots in their places: an empty one between stays empty and off.
  const char* ports[] = {"COM5", "", "COM7", ""};
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(qobject_cast<QComboBox*>(bench.Control(kIdSlotPort + slot))->currentText(),
              ports[slot]);
    EXPECT_EQ(qobject_cast<QCheckBox*>(bench.Control(kIdSlotSwitch + slot))->isChecked(),
              *ports[slot] != '\0');
    EXPECT_EQ(bench.Tile(std::size_t(slot))->state(),
              *ports[slot] ? TileState::kIdle : TileState::kOff);
  }
}

// The bench window hands out new identifiers only: a DeviceId typed over the one it shows starts
// nothing when a board holds it or it lies below the highest handed out; without a slot that is
// on, Go says so.
TEST_F(UiTest, TheBenchWindowRefusesOldIdentifiers) {
  WriteFirmwareFiles(256);
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.new_board_after_ping = true;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" +
                               board.port_name() + "\n");
  CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
  int beeps = 0;
  bench.beep = [&] { ++beeps; };
  auto* device_id = qobject_cast<QLineEdit*>(bench.Control(kIdDeviceId));
  QTest::keyClick(&bench, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kGreen; }, 30000))
      << bench.Tile(0)->small().toStdString();
  EXPECT_EQ(bench.Tile(0)->large(), "300");
  EXPECT_EQ(qobject_cast<QLabel*>(bench.Control(kIdSlotId))->text(), "DeviceId 300");
  EXPECT_EQ(qobject_cast<QLabel*>(bench.Control(kIdBenchRound))->text(), "round 1: 1 of 1 green");
  EXPECT_TRUE(qobject_cast<QLabel*>(bench.Control(kIdBenchToday))->text().startsWith("today: 1 green, 0 red"));
  EXPECT_EQ(device_id->text(), "301") << "the next board's";

  const struct {
    const char* typed;
    const char* said;
  } refused[] = {
      {"300", "DeviceId 300 went to a board on "},
      {"299", "DeviceId 299 is not above 300"},
  };
  for (const auto& c : refused) {
    messages_.clear();
    device_id->setText(c.typed);
    QTest::keyClick(&bench, Qt::Key_Return);
    ASSERT_EQ(messages_.size(), 1u) << c.typed;
    EXPECT_TRUE(messages_[0].startsWith(c.said)) << messages_[0].toStdString();
    EXPECT_EQ(bench.Tile(0)->state(), TileState::kGreen) << "nothing started";
  }
  EXPECT_EQ(test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); })),
            std::vector<int>{300});

  messages_.clear();
  device_id->setText("301");
  QTest::mouseClick(qobject_cast<QCheckBox*>(bench.Control(kIdSlotSwitch)), Qt::LeftButton);
  QTest::keyClick(&bench, Qt::Key_Return);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith("No slot is on")) << messages_[0].toStdString();
  EXPECT_EQ(beeps, 0);
}

// A running tile shows the phase, the percent and the identifier its board is to get; a board
// that does not answer at all is said while the job goes on trying, and its red tile says why.
TEST_F(UiTest, TheBenchWindowsTilesSayWhatRuns) {
  WriteFirmwareFiles(300 * 128);
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.pace = true;  // the update takes a few seconds
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  sim::SimOptions silent_options;
  silent_options.silent = true;
  sim::PtyBoard silent(silent_options);
  ASSERT_TRUE(silent.Start());
  WriteFile("qmComConfig",
            "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" +
                board.port_name() + "," + silent.port_name() + "\n");
  CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
  QTest::keyClick(&bench, Qt::Key_Return);
  QString large;
  QString small;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        large = bench.Tile(0)->large();
        small = bench.Tile(0)->small();
        return large.endsWith("%") && large != "0%";
      },
      30000))
      << large.toStdString() << " / " << small.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kGreen; }, 30000));
  // The identifier shown while it ran is the one it got (300 or 301: the silent port's job took
  // one at its start too).
  const QString id = bench.Tile(0)->large();
  EXPECT_TRUE(id == "300" || id == "301") << id.toStdString();
  EXPECT_EQ(small, "update, DeviceId " + id);

  // The silent port: said after the first search, while the job goes on.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return bench.Tile(1)->small().toStdString() == "no board answers on " + silent.port_name();
      },
      60000))
      << bench.Tile(1)->small().toStdString();
  EXPECT_EQ(bench.Tile(1)->state(), TileState::kRunning);
  // Esc ends it, once the operator says so.
  bench.question_box = [](const QString&) { return true; };
  QTest::keyClick(&bench, Qt::Key_Escape);
}

// A slot switched hands-free waits for a board, starts it when one is put in, shows it to be
// taken out after its job (in the colour it ended in), and waits again once it is out; the next
// board is programmed as the first, and a slot beside it still starts by its key alone.
TEST_F(UiTest, TheBenchWindowsHandsFreeSlotShowsEachState) {
  WriteFirmwareFiles(4 * 128);
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  sim::PtyBoard keyed(options);
  ASSERT_TRUE(keyed.Start());
  board.WithBoard([](sim::SimBoard& b) { b.TakeOut(); });  // the socket is empty
  WriteFile("qmComConfig",
            "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" +
                board.port_name() + "," + keyed.port_name() + "\n");
  CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
  auto* hands_free = static_cast<QCheckBox*>(bench.Control(kIdSlotHandsFree));
  QTest::mouseClick(hands_free, Qt::LeftButton, {}, QPoint(5, hands_free->height() / 2));
  ASSERT_TRUE(hands_free->isChecked());
  EXPECT_FALSE(static_cast<QCheckBox*>(bench.Control(kIdHandsFreeAll))->isChecked());
  const auto tile = [&] { return bench.Tile(0)->large().toStdString(); };
  const auto wait_for = [&](const std::string& large, TileState state) {
    return QTest::qWaitFor([&] { return tile() == large && bench.Tile(0)->state() == state; },
                           60000);
  };
  ASSERT_TRUE(wait_for("put a board in", TileState::kIdle)) << tile();
  EXPECT_EQ(bench.Tile(0)->small().toStdString(), "waiting for a board");
  // Go starts the keyed slot alone; the hands-free one waits on.
  QTest::keyClick(&bench, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Tile(1)->state() == TileState::kGreen; }, 60000));
  EXPECT_EQ(tile(), "put a board in");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    board.WithBoard([](sim::SimBoard& b) { b.PutIn(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kRunning; },
                                30000))
        << tile();
    // Green with its DeviceId, and the word to take it out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return bench.Tile(0)->small().toStdString() == "take the board out" &&
                 bench.Tile(0)->state() == TileState::kGreen;
        },
        60000))
        << tile();
    EXPECT_FALSE(tile().empty());
    EXPECT_EQ(tile().find_first_not_of("0123456789"), std::string::npos) << tile();
    board.WithBoard([](sim::SimBoard& b) { b.TakeOut(); });
    ASSERT_TRUE(wait_for("put a board in", TileState::kIdle)) << tile();
  }
  // Two boards, each with its identifier, once; the keyed slot's one board.
  const auto ids = test::IdentifiersIn(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(
      test::IdentifiersIn(keyed.WithBoard([](sim::SimBoard& b) { return b.frames(); })).size(),
      1u);
  // Off again: the slot starts by its key.
  QTest::mouseClick(hands_free, Qt::LeftButton, {}, QPoint(5, hands_free->height() / 2));
  EXPECT_FALSE(hands_free->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return tile() == "ready"; }, 5000)) << tile();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
}

// Once an order has no place left, a slot that gets none is not touched: grey, no beep, counted
// neither red nor green, and says why.
TEST_F(UiTest, ASlotTheOrderHasNoPlaceForIsNotTouched) {
  WriteFirmwareFiles(8 * 128);
  sim::PtyBoard first(BootBoard());
  sim::PtyBoard second(BootBoard());
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=500\nfun_89=5092618\n[Bench]\nports=" +
                               first.port_name() + "," + second.port_name() + "\n");
  MakeFolderOrder("WO-8", 1, "tank_height=1500");
  AnswerOperatorPrompts({QString("Ana")});
  CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
  int beeps = 0;
  bench.beep = [&] { ++beeps; };
  ASSERT_TRUE(QTest::qWaitFor([&] { return prompts_ == 1; }, 10000));
  QTest::keyClick(&bench, Qt::Key_Return);
  const auto ended = [&](std::size_t slot) {
    const TileState state = bench.Tile(slot)->state();
    return state != TileState::kRunning && state != TileState::kIdle;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended(0) && ended(1); }, 30000))
      << bench.Tile(0)->small().toStdString() << " / " << bench.Tile(1)->small().toStdString();
  const std::size_t green = bench.Tile(0)->state() == TileState::kGreen ? 0 : 1;
  const std::size_t other = 1 - green;
  EXPECT_EQ(bench.Tile(green)->state(), TileState::kGreen);
  EXPECT_EQ(bench.Tile(other)->state(), TileState::kUntouched) << bench.Tile(other)->small().toStdString();
  EXPECT_EQ(bench.Tile(other)->large(), "not touched");
  EXPECT_TRUE(bench.Tile(other)->small().startsWith("WO-8 ")) << bench.Tile(other)->small().toStdString();
  EXPECT_EQ(qobject_cast<QLabel*>(bench.Control(kIdSlotSeconds + int(other)))->text(), "");
  EXPECT_EQ(beeps, 0);
  EXPECT_EQ(qobject_cast<QLabel*>(bench.Control(kIdBenchRound))->text(),
            "round 1: 1 of 1 green, 1 not touched");
  sim::PtyBoard& untouched = other == 0 ? first : second;
  EXPECT_TRUE(untouched.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty());
  EXPECT_EQ(untouched.WithBoard([](sim::SimBoard& b) { return b.image().size(); }), 0u);
  QTest::keyClick(&bench, Qt::Key_Escape);
}

// A slot's own key stops its job alone (a board that does not answer need not hold its slot
// until its attempts run out), the other slot running on; Esc while a slot runs asks first.
TEST_F(UiTest, ASlotsKeyStopsItsJobAloneAndClosingAsks) {
  WriteFirmwareFiles(1024 * 128);
  sim::PtyBoard running(BootBoard(true));
  ASSERT_TRUE(running.Start());
  sim::SimOptions silent_options;
  silent_options.silent = true;
  sim::PtyBoard stuck(silent_options);
  ASSERT_TRUE(stuck.Start());
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=5092618\n[Bench]\nports=" +
                               running.port_name() + "," + stuck.port_name() + "\n");
  CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
  bench.show();
  std::vector<QString> asked;
  bool answer = false;
  bench.question_box = [&](const QString& text) {
    asked.push_back(text);
    return answer;
  };
  QTest::keyClick(&bench, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return bench.Tile(0)->state() == TileState::kRunning &&
               bench.Tile(1)->state() == TileState::kRunning;
      },
      5000));
  const auto pressed = Steady::now();
  QTest::keyClick(&bench, Qt::Key_2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Tile(1)->state() != TileState::kRunning; }, 10000));
  EXPECT_LT(Steady::now() - pressed, std::chrono::seconds(5)) << "not its ~125 s of attempts";
  EXPECT_EQ(bench.Tile(1)->state(), TileState::kIdle);
  EXPECT_EQ(bench.Tile(1)->large(), "stopped");
  EXPECT_EQ(bench.Tile(0)->state(), TileState::kRunning) << "the other slot runs on";

  QTest::keyClick(&bench, Qt::Key_Escape);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].startsWith("A board is being programmed. Stop its job")) << asked[0].toStdString();
  EXPECT_TRUE(bench.isVisible());
  EXPECT_EQ(bench.Tile(0)->state(), TileState::kRunning);
  answer = true;
  QTest::mouseClick(bench.Control(kIdExit), Qt::LeftButton);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(bench.isVisible());

  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  std::map<std::string, std::string> outcome_by_port;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    outcome_by_port[rows.Get(r, "port").value_or("")] = rows.Get(r, "outcome").value_or("");
  }
  // Both stopped; the stuck one may have been stopped before its job opened the port (its row's
  // port is then "-", the record's word for none opened).
  EXPECT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(outcome_by_port[running.port_name()], kOutcomeStopped);
  for (const auto& [port, outcome] : outcome_by_port) EXPECT_EQ(outcome, kOutcomeStopped) << port;
  outcome_by_port.erase(running.port_name());
  ASSERT_EQ(outcome_by_port.size(), 1u);
  EXPECT_TRUE(outcome_by_port.begin()->first == stuck.port_name() ||
              outcome_by_port.begin()->first == "-")
      << outcome_by_port.begin()->first;
}

// The order's line in the window follows the line while it is idle (another bench takes its
// places), and a text longer than its box is cut visibly, whole as its tip.
TEST_F(UiTest, TheOrdersLineFollowsOtherBenches) {
  WriteFirmwareFiles(256);
  MakeFolderOrder("WO-7", 3, "tank_height=1500");
  AnswerOperatorPrompts({QString("Ana Lima, second shift, line seven, bench twelve")});
  auto dlg = Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return prompts_ == 1; }, 10000));
  auto* spare = Get<QLineEdit>(*dlg, kIdSpare);
  EXPECT_TRUE(QTest::qWaitFor([&] { return spare->toolTip().startsWith("WO-7: 0 of 3 \u00b7 operator: Ana Lima"); }, 5000))
      << spare->toolTip().toStdString();
  // Another bench's board, green on the order.
  ProductionRecord record(dir_ / kRecordFileName);
  HeldPlace place{"other-bench/1", "WO-7", "other-bench", "elsewhere"};
  PlaceAnswer answer{};
  OrderRow row;
  ASSERT_EQ(record.TakePlace(place, answer, row), "");
  ASSERT_EQ(record.SettlePlace(place.job_uid, kPlaceGreen), "");
  EXPECT_TRUE(QTest::qWaitFor([&] { return spare->toolTip().startsWith("WO-7: 1 of 3 "); }, 15000))
      << spare->toolTip().toStdString();
  const QString whole = spare->toolTip();
  EXPECT_TRUE(whole.endsWith(QString::fromStdString(dir_.path().string()))) << whole.toStdString();
  // Shown whole, or cut with a sign of it.
  const QString shown = spare->text();
  EXPECT_TRUE(shown == whole || (shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1))))
      << shown.toStdString();
  EXPECT_NE(shown, whole) << "this line is longer than its box";
  // What the operator selects in it stays selected while the window goes on showing the line.
  spare->setSelection(0, 4);
  QTest::qWait(300);
  EXPECT_EQ(spare->selectedText(), "WO-7");
}

// On a work order both windows show it with its count and the operator, keep the fields it sets
// at its values (another than the settings file's), and ask who works there: at start, and at Go
// while no one is named. The rows carry the order and the operator; the order's count follows the
// boards.
TEST_F(UiTest, BothWindowsWorkOnTheFoldersOrderWithTheirOperator) {
  WriteFirmwareFiles(4 * 128);
  WriteFile("qmComConfig", test::FullSettings(700, true));
  MakeFolderOrder("WO-5", 2, "tank_height=1500");
  const auto before = test::SettingsValues(dir_ / "qmComConfig");
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  options.hw_version = 4;
  options.sw_version = 44;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ListOnly(board);
  // The line whole, as its tip holds it.
  const auto spare = [](QWidget* control) { return qobject_cast<QLineEdit*>(control)->toolTip(); };
  {
    // At start: Enter on an empty prompt is refused in words, then the operator cancels.
    AnswerOperatorPrompts({QString(), std::nullopt});
    auto dlg = Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts_ == 2; }, 10000)) << prompts_;
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].toStdString().find("no operator is named"), std::string::npos)
        << messages_[0].toStdString();
    EXPECT_TRUE(spare(dlg->Control(kIdSpare)).startsWith("WO-5: 0 of 2 \u00b7 no operator named"))
        << spare(dlg->Control(kIdSpare)).toStdString();
    auto* tank = Get<QLineEdit>(*dlg, kIdTankHeight);
    EXPECT_EQ(tank->text(), "1500");
    EXPECT_FALSE(tank->isEnabled());
    EXPECT_FALSE(Get<QCheckBox>(*dlg, kIdOnlyConfig)->isEnabled());
    EXPECT_TRUE(Get<QLineEdit>(*dlg, kIdFilter)->isEnabled()) << "the order does not set it";
    // Go with no one named asks first; a scanned badge (blanks around it) names the operator.
    AnswerOperatorPrompts({QString("  Ana Lima ")});
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdGo), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->worker().jobs_finished() == 1; }, 30000));
    EXPECT_EQ(Status(*dlg), "config setting ok");
    EXPECT_TRUE(spare(dlg->Control(kIdSpare))
                    .startsWith("WO-5: 1 of 2 \u00b7 operator: Ana Lima \u00b7 folder: "))
        << spare(dlg->Control(kIdSpare)).toStdString();
    QTest::mouseClick(Get<QPushButton>(*dlg, kIdExit), Qt::LeftButton);
  }
  {
    // The bench window asks at start too; its round, on the next board, makes the order complete.
    sim::PtyBoard next(options);
    ASSERT_TRUE(next.Start());
    ASSERT_TRUE(WriteProfileStrings(dir_ / "qmComConfig", "Bench", {{"ports", next.port_name()}}));
    AnswerOperatorPrompts({QString("Ben")});
    CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts_ == 4; }, 10000)) << prompts_;
    EXPECT_EQ(qobject_cast<QLineEdit*>(bench.Control(kIdTankHeight))->text(), "1500");
    QTest::qWait(200);  // the timer's first look at the slots
    EXPECT_FALSE(bench.Control(kIdTankHeight)->isEnabled());
    EXPECT_FALSE(bench.Control(kIdOnlyConfig)->isEnabled());
    EXPECT_TRUE(bench.Control(kIdFilter)->isEnabled());
    QTest::keyClick(&bench, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kGreen; }, 30000))
        << bench.Tile(0)->small().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return spare(bench.Control(kIdSpare))
              .startsWith("WO-5 is complete: 2 of 2 \u00b7 operator: Ben");
        },
        5000))
        << spare(bench.Control(kIdSpare)).toStdString();
    QTest::keyClick(&bench, Qt::Key_Escape);
  }
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 2u);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeGreen);
    EXPECT_EQ(rows.Get(r, "work_order"), "WO-5");
    EXPECT_EQ(rows.Get(r, "tank_height"), "1500");
  }
  std::set<std::string> operators{rows.Get(0, "operator_name").value_or(""),
                                  rows.Get(1, "operator_name").value_or("")};
  EXPECT_EQ(operators, (std::set<std::string>{"Ana Lima", "Ben"}));
  // The settings file holds the versions the boards answered and the next identifier; the order's
  // value went to the boards only, and the folder keeps its own (1234); nothing else changed.
  test::ExpectSettingsAfterJob(before, test::SettingsValues(dir_ / "qmComConfig"), "4", "44", 702,
                               test::ReadFile(dir_ / "qmComConfig"));
}

// A slot kept by its socket: chosen from the list as "socket PLACE: NAME", it keeps the place in
// the settings file, and when the adapter there comes back under another name between two rounds
// the slot's next board is the one there now.
TEST_F(UiTest, TheBenchWindowKeepsASlotBySocket) {
  WriteFirmwareFiles(256);
  sim::PtyBoard first(BootBoard());
  sim::PtyBoard second(BootBoard());
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  test::TempDir places;
  const std::string socket = "pci-0000:00:14.0-usb-0:1.4:1.0-port0";
  std::filesystem::create_symlink("/dev/" + first.port_name(), places / socket);
  ::setenv("QUELLMARK_SERIAL_BY_PATH", places.path().c_str(), 1);
  ListOnly(first);
  WriteFile("qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=40\nfun_89=5092618\n");
  {
    CBenchDlg bench([this](const QString& m) { messages_.push_back(m); });
    const auto choices = BenchCore::PortChoices();
    const std::string choice = "socket " + socket + ": " + first.port_name();
    EXPECT_NE(std::find(choices.begin(), choices.end(), choice), choices.end())
        << (choices.empty() ? "no choices" : choices.front());
    qobject_cast<QComboBox*>(bench.Control(kIdSlotPort))->setEditText(QString::fromStdString(choice));
    QTest::mouseClick(qobject_cast<QCheckBox*>(bench.Control(kIdSlotSwitch)), Qt::LeftButton);
    for (sim::PtyBoard* board : {&first, &second}) {
      QTest::keyClick(&bench, Qt::Key_Return);
      EXPECT_TRUE(QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kRunning; }, 2000));
      ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Tile(0)->state() == TileState::kGreen; }, 30000))
          << bench.Tile(0)->small().toStdString();
      EXPECT_EQ(bench.Tile(0)->small().toStdString(), "config setting ok");
      EXPECT_EQ(board->WithBoard([](sim::SimBoard& b) { return b.image().size(); }), 256u);
      // The adapter is pulled and comes back as another tty.
      std::filesystem::remove(places / socket);
      std::filesystem::create_symlink("/dev/" + second.port_name(), places / socket);
    }
    EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  }
  ::unsetenv("QUELLMARK_SERIAL_BY_PATH");
  EXPECT_NE(test::ReadFile(dir_ / "qmComConfig").find("ports=" + socket + "\n"), std::string::npos);
  EXPECT_EQ(test::IdentifiersIn(first.WithBoard([](sim::SimBoard& b) { return b.frames(); })),
            std::vector<int>{40});
  EXPECT_EQ(test::IdentifiersIn(second.WithBoard([](sim::SimBoard& b) { return b.frames(); })),
            std::vector<int>{41});
}

}  // namespace
}  // namespace quellmark::ui

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace quellmark::ui {
namespace {

// Where the window works: the folder named on its command line, the folder it was started in
// unless that is the user's home, else the one it used last; else it asks.
TEST(FolderTest, NamedCurrentOrLastElseAsked) {
  test::TempDir home, bench, other;
  const auto previous = std::filesystem::current_path();
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv(kLastFolderVariable, (home / "last-folder").c_str(), 1);
  std::string problem;

  std::filesystem::current_path(home.path());
  EXPECT_EQ(WorkFolder(std::nullopt, problem), std::nullopt) << "started at home: ask";
  ASSERT_TRUE(EnterFolder(bench.path(), problem)) << problem;
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(bench.path()));
  std::filesystem::current_path(home.path());
  EXPECT_EQ(WorkFolder(std::nullopt, problem), std::filesystem::canonical(bench.path()))
      << "the folder used last";
  std::filesystem::current_path(other.path());
  EXPECT_EQ(WorkFolder(std::nullopt, problem), std::filesystem::canonical(other.path()))
      << "a folder of its own";
  EXPECT_EQ(WorkFolder(bench.path(), problem), std::filesystem::canonical(bench.path()));
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(WorkFolder(home / "gone", problem), std::filesystem::canonical(other.path()));
  EXPECT_NE(problem.find("no such folder"), std::string::npos) << problem;
  const char* args[] = {"quellmark", "--folder", "/srv/bench"};
  EXPECT_EQ(NamedFolder(3, args), std::filesystem::path("/srv/bench"));

  std::filesystem::current_path(previous);
  ::unsetenv(kLastFolderVariable);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace quellmark::ui
