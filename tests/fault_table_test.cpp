// Every fault the simulated board can show, in every phase of a job, against the whole job as the
// window runs it: the status text and colour it ends with, the code of its first configuration
// attempt, no hang, and an identifier counter that is never behind an identifier the board was
// sent, and the row of the production record. Pauses take no time (a fake clock); the port's
// time-outs are real, so the baud-rate list
// holds the board's rate only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "jobs/engine/Ending.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/engine/JobContext.h"
#include "jobs/engine/JobWorker.h"
#include "record/ProductionRecord.h"
#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "support/BoardPacedClock.h"
#include "support/FakePort.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;

constexpr std::uint32_t kRate = 115200;
constexpr int kNoConfiguration = 1;  // the update failed: no "config return" line at all
constexpr std::uint16_t kFirstId = 300;

struct Fault {
  const char* name;
  bool update;      // a firmware update first: the board starts in its boot loader
  bool program_id;  // device-identifier programming on
  std::function<void(SimOptions&)> set;
  std::string last_text;  // "{port}" stands for the board's port name
  std::uint32_t color;
  int first_config_code;
  // Why a red job is red, as the bench's tile says it ("{port}" as above); empty for green.
  std::string reason;
};

void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.name;
}

const Fault kFaults[] = {
    // The boot loader and the transfer.
    {"boot_loader_silent", true, false, [](SimOptions& o) { o.silent = true; }, "update fail",
     kStatusRed, kNoConfiguration, "no board answers on {port}"},
    {"nak_storm", true, false, [](SimOptions& o) { o.nak_block = 2, o.nak_times = 3; },
     "update fail", kStatusRed, kNoConfiguration, "the update stopped at block 2 of 6"},
    {"two_naks_then_ack", true, false, [](SimOptions& o) { o.nak_block = 2, o.nak_times = 2; },
     "config setting ok", kStatusGreen, 0, ""},
    {"cancel", true, false, [](SimOptions& o) { o.can_block = 3; }, "update fail", kStatusRed,
     kNoConfiguration, "the update stopped at block 3 of 6"},
    {"eot_not_acknowledged", true, false, [](SimOptions& o) { o.ignore_eot = true; },
     "update fail", kStatusRed, kNoConfiguration, "the board did not confirm the end of the update"},
    {"port_vanishes_mid_transfer", true, true, [](SimOptions& o) { o.vanish_at_block = 3; },
     "port {port} is gone", kStatusRed, kNoConfiguration, "port {port} is gone"},
    // The running firmware.
    {"firmware_silent", false, true, [](SimOptions& o) { o.silent = true; }, "fail", kStatusRed,
     -2, "no board answers on {port}"},
    {"noise_before_replies", false, true, [](SimOptions& o) { o.noise = true; },
     "config setting ok", kStatusGreen, 0, ""},
    {"wrong_checksum", false, true, [](SimOptions& o) { o.bad_checksum = true; }, "fail",
     kStatusRed, -2, "no board answers on {port}"},
    {"another_command_echoed", false, true, [](SimOptions& o) { o.wrong_command = true; }, "fail",
     kStatusRed, -2, "no board answers on {port}"},
    // Falling silent after each command.
    {"silent_after_84", false, true, [](SimOptions& o) { o.stop_after_command = 84; }, "fail",
     kStatusRed, -7, "the board did not tell its software version, then answered no more"},
    {"silent_after_80", false, true, [](SimOptions& o) { o.stop_after_command = 80; }, "fail",
     kStatusRed, -4, "the board did not confirm the protocol, then answered no more"},
    {"silent_after_81", false, true, [](SimOptions& o) { o.stop_after_command = 81; }, "fail",
     kStatusRed, -6, "the board did not confirm the sound wave speed, then answered no more"},
    {"silent_after_83", false, true, [](SimOptions& o) { o.stop_after_command = 83; }, "fail",
     kStatusRed, -9, "the board did not confirm the protocol 16 address, then answered no more"},
    {"silent_after_85", false, true, [](SimOptions& o) { o.stop_after_command = 85; }, "fail",
     kStatusRed, -10, "the board did not confirm the sound wave speed 55, then answered no more"},
    {"silent_after_86", false, true, [](SimOptions& o) { o.stop_after_command = 86; }, "fail",
     kStatusRed, -12, "the board did not confirm the tank height, then answered no more"},
    {"silent_after_87", false, true, [](SimOptions& o) { o.stop_after_command = 87; }, "fail",
     kStatusRed, -13, "the board did not confirm the filter, then answered no more"},
    {"silent_after_88", false, true, [](SimOptions& o) { o.stop_after_command = 88; }, "fail",
     kStatusRed, -14, "the board did not confirm its DeviceId, then answered no more; DeviceId 300 may be on the board"},
    {"silent_after_89", false, true, [](SimOptions& o) { o.stop_after_command = 89; },
     "config setting ok", kStatusGreen, 0, ""},
    // The late echo of the first try arrives while the second try waits: the same command and
    // identifier, taken as its echo.
    {"identifier_echoed_late", false, true,
     [](SimOptions& o) { o.slow_command = 89, o.slow_ms = 1200; }, "config setting ok",
     kStatusGreen, 0, ""},
};

class FaultTableTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTableTest, JobEndsAsTheRulesSay) {
  const Fault& fault = GetParam();
  test::TempDir dir;
  std::ofstream(dir / "qmComConfig")
      << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId << "\nfun_log=" << kLogAccessCode
      << "\nfun_89=" << (fault.program_id ? kDeviceIdAccessCode : 1) << "\n";
  test::WriteFile(dir / "Zkeb.dll", "BRQ");
  test::WriteFile(dir / "fw.zkhw", std::string(6 * 128, 'f'));
  DeviceSettings settings(dir / "qmComConfig");
  settings.Change([&](auto& v) { v.baudrate_list = {static_cast<std::int32_t>(kRate)}; });
  std::string error;
  if (fault.program_id) {
    ASSERT_TRUE(settings.LockCounter(error)) << error;
  }
  FirmwareUploader uploader;
  ASSERT_EQ(uploader.LoadFiles((dir / "fw.zkhw").string(), dir / "Zkeb.dll"), 0);

  SimOptions options;
  options.boot_rate = options.firmware_rate = kRate;
  options.start_in_boot_loader = fault.update;
  options.boot_request = {'B', 'R', 'Q'};
  fault.set(options);
  PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  const std::string port = board.port_name();

  std::vector<std::string> shown;
  std::mutex shown_mutex;
  FormPanel panel(settings, port, !fault.update, [&](const std::string& text, std::uint32_t) {
    std::lock_guard lock(shown_mutex);
    shown.push_back(text);
  });
  EventLog log(dir / "log");
  log.enabled = 1;
  test::FakeClock clock;
  StopRequest stop(clock);
  // The reply deadlines run while the board has nothing in hand, however late its thread runs.
  test::BoardPacedClock link_clock;
  link_clock.Watch(&board);
  DeviceLink link(link_clock.Opener(), link_clock);
  link.SetAbortFlag(&stop.flag());
  uploader.SetAbortFlag(&stop.flag());
  JobContext job(settings, link, panel, log, stop);
  ProductionRecord record(dir / kRecordFileName);
  JobProcedures procedures = ProceduresFor(job, uploader, &record);
  std::string reason;
  procedures.ended = [&, ended = procedures.ended](const JobEnd& end) {
    reason = RedReason(job, uploader, end);
    ended(end);
  };
  JobWorker worker(panel, log, stop, procedures);
  worker.Start();
  worker.PressGo();

  // No hang: every job ends within its attempts' time-outs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (worker.jobs_finished() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(worker.jobs_finished(), 1u) << "the job hangs";
  worker.Stop();
  ASSERT_TRUE(worker.Join(5000));

  const auto on_port = [&](std::string text) {
    if (const auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, port);
    return text;
  };
  const std::string expected = on_port(fault.last_text);
  {
    std::lock_guard lock(shown_mutex);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), expected);
  }
  EXPECT_EQ(panel.status_color(), fault.color);
  EXPECT_EQ(reason, on_port(fault.reason));

  int first_config = kNoConfiguration;
  for (const auto& line : test::LogLines(dir / "log")) {
    if (line.rfind("config return:", 0) == 0) {
      first_config = std::stoi(line.substr(14));
      break;
    }
  }
  EXPECT_EQ(first_config, fault.first_config_code);

  // The counter is past every identifier the board was sent, and moved only for those (and for
  // the board configured to its end).
  const auto frames = board.WithBoard([](SimBoard& b) { return b.frames(); });
  std::set<int> sent;
  for (const int id : test::IdentifiersIn(frames)) sent.insert(id);
  const int highest_sent = sent.empty() ? -1 : *sent.rbegin();
  const std::uint16_t saved = DeviceSettings(dir / "qmComConfig").values().DeviceId;
  EXPECT_GT(static_cast<int>(saved), highest_sent);
  if (fault.color == kStatusGreen) {
    EXPECT_EQ(saved, kFirstId + 1);
  } else {
    EXPECT_EQ(saved, kFirstId + sent.size()) << "one identifier used up per identifier sent";
  }
  if (first_config == kNoConfiguration) {
    EXPECT_TRUE(frames.empty()) << "no configuration after a failed update";
  }

  // One row in the production record, saying what the window said and which identifiers the
  // board was sent: the last one programmed on green, a gap otherwise, earlier ones as gaps.
  RecordTable rows;
  ASSERT_EQ(record.Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), fault.color == kStatusGreen ? kOutcomeGreen : kOutcomeRed);
  EXPECT_EQ(rows.Get(0, "status"), expected);
  EXPECT_EQ(rows.Get(0, "port"), port);
  if (first_config != kNoConfiguration) {
    EXPECT_EQ(rows.Get(0, "config_results").value_or("").rfind(std::to_string(first_config), 0),
              0u);
  }
  if (sent.empty()) {
    EXPECT_EQ(rows.Get(0, "device_id"), std::nullopt);
  } else {
    EXPECT_EQ(rows.Get(0, "device_id"), std::to_string(highest_sent));
    EXPECT_EQ(rows.Get(0, "device_id_state"), fault.color == kStatusGreen ? kIdProgrammed : kIdGap);
    const std::string gaps = rows.Get(0, "gaps").value_or("");
    EXPECT_EQ(gaps.empty() ? 0u : std::count(gaps.begin(), gaps.end(), ',') + 1u, sent.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellmark
