// The update procedure and a whole job against the simulated board's boot loader. Pauses take no
// time (the stop request runs on a fake clock); the port's time-outs are real.
#include <gtest/gtest.h>

#include <fstream>

#include "jobs/engine/Configuration.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/engine/JobWorker.h"
#include "jobs/engine/Update.h"
#include "sim/PtyBoard.h"
#include "support/BoardPacedClock.h"
#include "support/FakePort.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;

// The byte is bits 3 to 10 of i * 7919, so the pattern repeats only after 2048 bytes. Any 16
// consecutive 128-byte blocks therefore differ, and a lost, repeated or swapped neighbour shows up
// when the images are compared.
std::vector<std::uint8_t> Image(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return bytes;
}

class UpdateTest : public ::testing::Test {
 protected:
  // Starts a board whose boot loader listens at `boot_rate` and loads an image of `size` bytes.
  void Prepare(SimOptions options, std::size_t size, std::vector<std::int32_t> rates) {
    options.start_in_boot_loader = true;
    options.boot_request = {'B', 'R', 'Q'};
    link_clock_.Watch(nullptr);
    board_ = std::make_unique<PtyBoard>(options);
    ASSERT_TRUE(board_->Start());
    link_clock_.Watch(board_.get());
    image_ = Image(size);
    std::ofstream(dir_ / "Zkeb.dll", std::ios::binary) << "BRQ";
    std::ofstream(dir_ / "fw.zkhw", std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(size));
    ASSERT_EQ(uploader_.LoadFiles((dir_ / "fw.zkhw").string(), dir_ / "Zkeb.dll"), 0);
    settings_.Change([&](auto& v) { v.baudrate_list = std::move(rates); });
    panel_ = std::make_unique<FormPanel>(settings_, board_->port_name(), false,
                                         [this](const std::string& text, std::uint32_t color) {
                                           shown_.push_back(text);
                                           colors_.push_back(color);
                                         });
  }

  std::int32_t Update() {
    JobContext job(settings_, link_, *panel_, log_, stop_);
    return RunUpdate(job, uploader_);
  }

  std::vector<std::uint8_t> Received() {
    return board_->WithBoard([](SimBoard& b) { return b.image(); });
  }

  // `image_` as the board must have received it: padded to whole blocks.
  std::vector<std::uint8_t> Padded() {
    auto padded = image_;
    // Rounds up to a multiple of 128: 1000 bytes become 8 blocks, or 1024 bytes, with 24 bytes of
    // 0xFF at the end. An exact multiple stays unchanged.
    padded.resize((image_.size() + 127) / 128 * 128, 0xFF);
    return padded;
  }

  // Declaration order matters from here on: the paths of settings_ and log_ come from dir_, stop_
  // takes clock_, and link_ takes link_clock_.
  test::TempDir dir_;
  DeviceSettings settings_{dir_ / "qmComConfig"};
  EventLog log_{dir_ / "log"};
  test::FakeClock clock_;
  StopRequest stop_{clock_};
  // The reply deadlines run while the board has nothing in hand, however late its thread runs.
  test::BoardPacedClock link_clock_;
  DeviceLink link_{link_clock_.Opener(), link_clock_};
  FirmwareUploader uploader_;
  std::unique_ptr<PtyBoard> board_;
  std::unique_ptr<FormPanel> panel_;
  std::vector<std::string> shown_;
  std::vector<std::uint32_t> colors_;
  std::vector<std::uint8_t> image_;
};

// Rates are tried from the back, so 128000 comes first and 9600 is the eighth.
const std::vector<std::int32_t> kFullList{2400,  4800,  9600,  14400,  19200,
                                          56000, 38400, 57600, 115200, 128000};

TEST_F(UpdateTest, BootLoaderAnsweringOnlyAt9600ReceivesAFullImage) {
  SimOptions options;
  options.boot_rate = 9600;
  options.firmware_rate = 9600;
  Prepare(options, 131072, kFullList);
  EXPECT_EQ(Update(), 0);

  // One line for each of the eight rates tried, each with one more dot, then one for each of the
  // 131072 / 128 = 1024 blocks.
  ASSERT_EQ(shown_.size(), 8u + 1024u);
  EXPECT_EQ(shown_[7], "start update........");
  EXPECT_EQ(shown_[8], "update   0");
  // The percentage is rounded down: block 10 gives 1000 / 1024 = 0, block 11 gives 1100 / 1024 =
  // 1.
  EXPECT_EQ(shown_[8 + 10], "update   1");
  EXPECT_EQ(shown_.back(), "update 100");
  EXPECT_EQ(Received(), image_);
  EXPECT_FALSE(link_.is_open);
  EXPECT_EQ(board_->WithBoard([](SimBoard& b) { return b.mode(); }), sim::SimMode::kFirmware);
}

TEST_F(UpdateTest, ImagesOfOtherSizes) {
  for (std::size_t size : {256 * 128, 1000, 100}) {
    SCOPED_TRACE(size);
    shown_.clear();
    SimOptions options;
    options.boot_rate = 57600;
    Prepare(options, size, {57600});
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(Received(), Padded()) << "every byte of the file, the last block padded";
    const std::size_t blocks = (size + 127) / 128;
    ASSERT_EQ(shown_.size(), 1 + blocks);
    // Progress after the first block: 100 / 256 = 0, 100 / 8 = 12, 100 / 1 = 100.
    EXPECT_EQ(shown_[1], blocks == 256 ? "update   0" : blocks == 8 ? "update  12" : "update 100");
    EXPECT_EQ(shown_.back(), "update 100");
  }
}

TEST_F(UpdateTest, TransferFaults) {
  struct Case {
    const char* name;
    void (*set)(SimOptions&);
    std::int32_t result;
    bool link_open;
  };
  // A failed transfer gives -1 and leaves the link open, unlike the -2 with a closed link when no
  // boot loader answers.
  const Case cases[] = {
      {"NAK then ACK", [](SimOptions& o) { o.nak_block = 2; }, 0, false},
      {"three NAKs", [](SimOptions& o) { o.nak_block = 2, o.nak_times = 3; }, -1, true},
      {"CAN", [](SimOptions& o) { o.can_block = 1; }, -1, true},
      {"EOT not acknowledged", [](SimOptions& o) { o.ignore_eot = true; }, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown_.clear();
    SimOptions options;
    options.boot_rate = 115200;
    c.set(options);
    // 9600 comes after 115200: a failed transfer does not go on to another rate.
    Prepare(options, 4 * 128, {9600, 115200});
    EXPECT_EQ(Update(), c.result);
    EXPECT_EQ(link_.is_open, c.link_open);
    EXPECT_EQ(shown_.front(), "start update.");
    // A second dot would mean that 9600 had been tried as well.
    EXPECT_EQ(std::count(shown_.begin(), shown_.end(), "start update.."), 0);
    // After a failure the link is still open on this case's board, which the next Prepare
    // destroys.
    link_.Close();
  }
}

TEST_F(UpdateTest, NoBootLoaderAndEmptyList) {
  SimOptions options;
  options.silent = true;
  Prepare(options, 128, {115200});
  const std::uint32_t before = clock_.now;
  EXPECT_EQ(Update(), -2);
  EXPECT_EQ(clock_.now - before, 2000u);
  EXPECT_FALSE(link_.is_open);

  shown_.clear();
  settings_.Change([](auto& v) { v.baudrate_list.clear(); });
  EXPECT_EQ(Update(), -2);
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(clock_.now - before, 4000u);
}

TEST_F(UpdateTest, WholeJobUpdatesThenConfigures) {
  SimOptions options;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  Prepare(options, 1000, kFullList);
  link_.SetAbortFlag(&stop_.flag());
  uploader_.SetAbortFlag(&stop_.flag());
  JobContext job(settings_, link_, *panel_, log_, stop_);
  JobWorker worker(
      *panel_, log_, stop_,
      ProceduresFor(job, uploader_));
  worker.Start();
  worker.PressGo();
  worker.WaitForJobs(1);
  EXPECT_EQ(panel_->status_color(), kStatusGreen);
  const std::vector<std::string> tail(shown_.end() - 6, shown_.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"update 100", "update ok", "update ok.",
                                            "start config setting", "start config setting.",
                                            "config setting ok"}));
  EXPECT_EQ(Received(), Padded());
  EXPECT_EQ(settings_.values().DeviceId, 2);
  EXPECT_EQ(board_->WithBoard([](SimBoard& b) { return b.values().size(); }), 7u);
}

}  // namespace
}  // namespace quellmark
