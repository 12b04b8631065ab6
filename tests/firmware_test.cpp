// Firmware files, the block transfer against a scripted port, and the demo upload.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "firmware/FirmwareUploader.h"
#include "protocol/DemoUpload.h"
#include "support/FakePort.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::FakeClock;
using test::FakePort;
using test::TempDir;

// Multiplying by the odd number 31 gives 256 different values before the pattern repeats, and the
// same place in the next 128-byte block is 128 higher. So a byte out of place, or a block sent in
// place of its neighbour, shows up in a comparison.
std::vector<std::uint8_t> Bytes(std::size_t n, int seed = 7) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// An existing file is replaced, and an empty vector leaves an empty file behind. The stream is a
// temporary, so the file is flushed and closed before the function returns and can be loaded at
// once.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(FirmwareFilesTest, ImageSizesAndPadding) {
  struct Case {
    std::size_t size;
    std::int32_t result;
    std::int32_t blocks;
  };
  // Sizes round up to blocks of 128 bytes: 1000 is seven blocks and 104 bytes over, so 8. The
  // limit is 131072 bytes, exactly 1024 blocks, and one byte more is refused with -2.
  const Case cases[] = {
      {1000, 0, 8}, {128, 0, 1},       {127, 0, 1},     {0, 0, 0},
      {256, 0, 2},  {131072, 0, 1024}, {131073, -2, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "Zkeb.dll", Bytes(7));
    const auto image = Bytes(c.size);
    WriteFile(dir / "image.zkhw", image);
    FirmwareUploader uploader;
    EXPECT_EQ(uploader.LoadFiles((dir / "image.zkhw").string(), dir / "Zkeb.dll"), c.result)
        << c.size;
    // Checked for the refused image too: the boot request is loaded first and stays, whatever
    // becomes of the image.
    EXPECT_EQ(uploader.boot_request_length, 7) << c.size;
    EXPECT_EQ(uploader.block_count, c.blocks) << c.size;
    if (c.result != 0) {
      EXPECT_EQ(uploader.image_length, 0) << "a refused image is not loaded";
      continue;
    }
    EXPECT_EQ(uploader.image_length, static_cast<std::int32_t>(c.size));
    // Every byte of the file, then 0xFF up to the end of the last block.
    const std::vector<std::uint8_t> sent(uploader.image.begin(),
                                         uploader.image.begin() + c.blocks * 128);
    std::vector<std::uint8_t> expected = image;
    // The resize only ever adds bytes here: for 1000 bytes the eight blocks hold 1024, so 24 bytes
    // of 0xFF follow the file.
    expected.resize(static_cast<std::size_t>(c.blocks) * 128, 0xFF);
    EXPECT_EQ(sent, expected) << c.size;
  }
}

TEST(FirmwareFilesTest, BootRequestAndFailures) {
  TempDir dir;
  const auto boot = dir / "Zkeb.dll";
  const auto image = (dir / "ZK900.zkhw").string();
  WriteFile(image, Bytes(300));
  // One uploader serves the whole test on purpose, as several checks depend on what the load
  // before them left behind. Keep the steps in this order.
  FirmwareUploader uploader;
  EXPECT_EQ(uploader.LoadFiles(image, boot), -1) << "no boot request";
  EXPECT_EQ(uploader.image_length, 0) << "the image is not opened then";
  EXPECT_EQ(uploader.block_count, 0);

  // One byte over the limit; the 100 bytes written further down are the most that loads.
  WriteFile(boot, Bytes(101));
  EXPECT_EQ(uploader.LoadFiles(image, boot), -1) << "larger than its buffer";
  EXPECT_EQ(uploader.boot_request_length, 0);

  WriteFile(boot, {});
  EXPECT_EQ(uploader.LoadFiles(image, boot), 0) << "an empty boot request loads";
  EXPECT_EQ(uploader.boot_request_length, 0);

  WriteFile(boot, Bytes(100));
  EXPECT_EQ(uploader.LoadFiles("", boot), -2) << "empty image name";
  EXPECT_EQ(uploader.boot_request_length, 100) << "the boot request stays loaded";
  EXPECT_EQ(uploader.LoadFiles((dir / "absent.zkhw").string(), boot), -2);
  // This success has to come before the directory case: its 300 bytes make 3 blocks, so the count
  // of 0 afterwards proves that a failed load cleared them.
  EXPECT_EQ(uploader.LoadFiles(image, boot), 0);
  EXPECT_EQ(uploader.block_count, 3);
  EXPECT_EQ(uploader.LoadFiles(dir.path().string(), boot), -2) << "a directory";
  EXPECT_EQ(uploader.block_count, 0) << "a failed load leaves no image to send, not the one before";
  EXPECT_FALSE(uploader.image_loaded());
  EXPECT_NE(uploader.load_error.find("directory"), std::string::npos) << uploader.load_error;

  WriteFile(image, {});
  // The result alone does not say that there is something to send. Here it is 0 while
  // image_loaded() is false, so a caller has to ask both.
  EXPECT_EQ(uploader.LoadFiles(image, boot), 0) << "an empty image loads";
  EXPECT_FALSE(uploader.image_loaded()) << "but gives nothing to send";
  EXPECT_NE(uploader.load_error.find("empty"), std::string::npos) << uploader.load_error;
}

TEST(FirmwareFilesTest, ProgramFileGivesTheProgressRange) {
  struct Case {
    std::int64_t size;  // -1: no file
    std::int32_t result;
    std::uint32_t length;
  };
  // The length is reported even when the file is refused for its size: 131073 comes back along
  // with -1. A missing file gives -1 and a length of 0.
  const Case cases[] = {
      {0, 0, 0}, {5000, 0, 5000}, {131072, 0, 131072}, {131073, -1, 131073}, {-1, -1, 0}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.size >= 0) WriteFile(dir / "zktm.dll", Bytes(static_cast<std::size_t>(c.size)));
    // A value that no case expects, so a call that left the length untouched would fail the check,
    // also where 0 is expected.
    std::uint32_t length = 99;
    EXPECT_EQ(LoadProgramFile(dir / "zktm.dll", length), c.result) << c.size;
    EXPECT_EQ(length, c.length) << c.size;
  }
}

// ---- Transfer ------------------------------------------------------------------------------

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() : port_(clock_) {
    // The uploader reaches its port through a pointer to a unique_ptr, so the member port_ is lent
    // to one here. The destructor must release it again, or the unique_ptr would delete an object
    // that was never allocated on its own.
    port_owner_.reset(&port_);
    uploader_.link_port = &port_owner_;
  }
  ~TransferTest() override { port_owner_.release(); }

  // Fills the uploader's buffers directly, without files and without padding. The block count
  // rounds down, so the image must be a multiple of 128 bytes or its tail is never sent. An empty
  // image leaves no blocks, and the first SendNextBlock() then sends the EOT.
  void Load(const std::vector<std::uint8_t>& image, const std::string& boot = "BOOT") {
    std::copy(image.begin(), image.end(), uploader_.image.begin());
    uploader_.image_length = static_cast<std::int32_t>(image.size());
    uploader_.block_count = static_cast<std::int32_t>(image.size() / 128);
    std::copy(boot.begin(), boot.end(), uploader_.boot_request.begin());
    uploader_.boot_request_length = static_cast<std::int32_t>(boot.size());
  }
  // Scripts one answer, with no delay, for one write. Answers queue up in order, so a test calls
  // this once for each write it expects to be answered, before the call that writes.
  void Answer(const std::string& bytes) { port_.AnswerNextRequest({{0, bytes}}); }

  FakeClock clock_;
  FakePort port_;
  std::unique_ptr<SerialPort> port_owner_;
  FirmwareUploader uploader_;
};

const std::string kNak = "\x15";
const std::string kAck = "\x06";
const std::string kCan = "\x18";

TEST_F(TransferTest, HandshakeTakesOnlyNakAndDropsLateAnswers) {
  // No blocks are needed for a handshake. The four answers belong to four attempts: ACK and "C"
  // are not accepted, the NAK at 450 ms misses its attempt, and the fourth attempt succeeds, hence
  // four writes of the boot request.
  Load({});
  Answer(kAck);
  Answer("C");
  port_.AnswerNextRequest({{450, kNak}});  // too late for its attempt
  Answer(kNak);
  EXPECT_EQ(uploader_.StartTransfer(), 0);
  EXPECT_EQ(port_.writes, std::vector<std::string>(4, "BOOT"));

  port_.writes.clear();
  EXPECT_EQ(uploader_.StartTransfer(), -1) << "five attempts without an answer";
  EXPECT_EQ(port_.writes.size(), 5u);

  Load({}, "");
  port_.writes.clear();
  Answer(kNak);
  EXPECT_EQ(uploader_.StartTransfer(), 0) << "an empty boot request only waits";
  EXPECT_EQ(port_.writes, std::vector<std::string>{""});
}

TEST_F(TransferTest, PacketsNumbersAndChecksums) {
  // 256 blocks are the fewest that carry the packet number past 255. The first block sums to 0 + 1
  // + ... + 127 = 8128 = 31 * 256 + 192, the second to 128 * 255 = 32640 = 127 * 256 + 128, and
  // the rest are zeros.
  std::vector<std::uint8_t> image(256 * 128);
  for (std::size_t i = 0; i < 128; ++i) image[i] = static_cast<std::uint8_t>(i);  // sum 0xC0
  std::fill(image.begin() + 128, image.begin() + 256, 0xFF);                      // sum 0x80
  Load(image);
  Answer(kNak);
  ASSERT_EQ(uploader_.StartTransfer(), 0);
  for (int n = 0; n < 256; ++n) {
    Answer(kAck);
    ASSERT_EQ(uploader_.SendNextBlock(), 0) << n;
  }
  Answer(kAck);
  // With all 256 blocks acknowledged, the next call sends the EOT and returns 1 for a finished
  // transfer, where 0 meant that a block went through.
  EXPECT_EQ(uploader_.SendNextBlock(), 1);
  const auto& w = port_.writes;
  ASSERT_EQ(w.size(), 1u + 256u + 1u);
  // Index 0 of the writes is the boot request, so packet n is at 1 + n. The three bytes are the
  // start byte, the packet number and 255 minus that number.
  const auto header = [&](int packet) { return w[1 + packet].substr(0, 3); };
  EXPECT_EQ(header(0), std::string("\x01\x01\xFE", 3));
  // The length 3 has to be given: the literal holds a zero byte, and without a length the string
  // would end before it.
  EXPECT_EQ(header(254), std::string("\x01\xFF\x00", 3));
  EXPECT_EQ(header(255), std::string("\x01\x01\xFE", 3)) << "after 255 comes 1, never 0";
  // The checksum is the last of 132 bytes, after 3 of header and 128 of data.
  EXPECT_EQ(static_cast<std::uint8_t>(w[1][131]), 0xC0);
  EXPECT_EQ(static_cast<std::uint8_t>(w[2][131]), 0x80);
  EXPECT_EQ(static_cast<std::uint8_t>(w[3][131]), 0x00);
  EXPECT_EQ(w[2].substr(3, 128), std::string(128, '\xFF'));
  EXPECT_EQ(w.back(), "\x04");
}

TEST_F(TransferTest, AnswersToPacketsAndEot) {
  Load(Bytes(3 * 128));
  Answer(kNak);
  ASSERT_EQ(uploader_.StartTransfer(), 0);
  // NAK, then ACK: the same packet goes out again.
  Answer(kNak);
  Answer(kAck);
  EXPECT_EQ(uploader_.SendNextBlock(), 0);
  ASSERT_EQ(port_.writes.size(), 3u);
  EXPECT_EQ(port_.writes[1], port_.writes[2]);
  EXPECT_EQ(uploader_.blocks_acked, 1);
  // Three NAKs give up.
  Answer(kNak);
  Answer(kNak);
  Answer(kNak);
  EXPECT_EQ(uploader_.SendNextBlock(), -1);
  EXPECT_EQ(port_.writes.size(), 6u);
  // Still packet 2 on its third try, as only an ACK moves on to the next block. The six writes are
  // the boot request, packet 1 twice and packet 2 three times.
  EXPECT_EQ(static_cast<std::uint8_t>(port_.writes[5][1]), 2);

  // A new transfer starts over at block 1; a CAN ends it without a second try.
  Answer(kNak);
  ASSERT_EQ(uploader_.StartTransfer(), 0);
  Answer(kCan);
  port_.writes.clear();
  EXPECT_EQ(uploader_.SendNextBlock(), -1);
  ASSERT_EQ(port_.writes.size(), 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(port_.writes[0][1]), 1);

  // EOT answered by NAK fails and is not repeated.
  Load({});
  Answer(kNak);
  ASSERT_EQ(uploader_.StartTransfer(), 0);
  Answer(kNak);
  port_.writes.clear();
  EXPECT_EQ(uploader_.SendNextBlock(), -1);
  EXPECT_EQ(port_.writes, std::vector<std::string>{"\x04"});
}

// ---- Demo upload ---------------------------------------------------------------------------

TEST(DemoUploadTest, StreamsEveryBlockThreeTimes) {
  // Three packets go out per started block: 300 bytes make 3 blocks and so 9 packets, 127 bytes
  // make 1 block and 3 packets.
  struct Case {
    std::size_t size;
    std::size_t packets;
  };
  // The largest image the update takes streams whole; one byte more streams nothing, as the
  // update refuses it too.
  for (const auto& c : {Case{256, 6}, Case{300, 9}, Case{127, 3}, Case{0, 0},
                        Case{FirmwareUploader::kImageCapacity, 3 * 1024},
                        Case{FirmwareUploader::kImageCapacity + 1, 0}}) {
    TempDir dir;
    const auto image = Bytes(c.size, 3);
    WriteFile(dir / "ZK900.zkhw", image);
    FakeClock clock;
    FakePort port(clock);
    StopRequest pauses(clock);
    const std::uint32_t start = clock.now;
    // The result is 1 in the cases that stream nothing as well, and the unlock text and the EOT
    // are still written, so the result does not tell whether an image went out.
    EXPECT_EQ(RunDemoUpload(port, dir / "ZK900.zkhw", pauses), 1);
    ASSERT_EQ(port.writes.size(), 1 + c.packets + 1) << c.size;
    EXPECT_EQ(port.writes.front(), kDemoUnlockText);
    EXPECT_EQ(port.writes.back(), "\x04");
    for (std::size_t i = 0; i < c.packets; ++i) {
      const std::string& packet = port.writes[1 + i];
      ASSERT_EQ(packet.size(), 132u);
      const std::size_t block = i / 3;
      // Numbers run from 1 to 255 and start again at 1: block 254 is number 255, block 255 is
      // number 1. The three copies of a block share its number.
      const std::uint8_t number = static_cast<std::uint8_t>(block % 255 + 1);
      EXPECT_EQ(static_cast<std::uint8_t>(packet[1]), number);
      EXPECT_EQ(static_cast<std::uint8_t>(packet[2]), 255 - number);
      std::string data(128, '\xFF');
      // Stops at the end of the file inside the last block: of 300 bytes, block 2 starts at 256
      // and takes 44, and the other 84 stay 0xFF.
      for (std::size_t k = 0; k < 128 && block * 128 + k < std::min(c.size, image.size()); ++k) {
        data[k] = static_cast<char>(image[block * 128 + k]);
      }
      EXPECT_EQ(packet.substr(3, 128), data) << "every byte of the file, the rest 0xFF";
      const auto sum = std::accumulate(data.begin(), data.end(), 0u,
                                       [](unsigned a, char b) { return a + std::uint8_t(b); });
      EXPECT_EQ(static_cast<std::uint8_t>(packet[131]), sum % 256);
    }
    // The read time-out, 500 ms, 50 ms per packet, 100 ms.
    EXPECT_EQ(clock.now - start, 400 + 500 + 50 * c.packets + 100) << c.size;
  }
}

TEST(DemoUploadTest, RefusedWhileAJobRunsOrTheLinkIsOpen) {
  TempDir dir;
  WriteFile(dir / "ZK900.zkhw", Bytes(128));
  FakeClock clock;
  // Records the rate of each opening, which shows whether a refused upload touched the port. The
  // opener holds this list and the clock by reference, so both are declared before the link.
  std::vector<std::uint32_t> opens;
  DeviceLink link(
      [&](const std::string&, std::uint32_t rate) -> std::unique_ptr<SerialPort> {
        opens.push_back(rate);
        return std::make_unique<FakePort>(clock);
      },
      clock);
  StopRequest pauses(clock);
  EXPECT_FALSE(StartDemoUpload(link, "pts/1", true, dir / "ZK900.zkhw", pauses));
  EXPECT_TRUE(opens.empty());
  ASSERT_TRUE(link.Open("pts/1", 115200));  // left open by a failed configuration
  EXPECT_FALSE(StartDemoUpload(link, "pts/1", false, dir / "ZK900.zkhw", pauses));
  link.Close();
  EXPECT_TRUE(StartDemoUpload(link, "pts/1", false, dir / "ZK900.zkhw", pauses));
  // Just two openings, the test's own and the accepted upload's: neither refusal got as far as
  // opening the port.
  EXPECT_EQ(opens, (std::vector<std::uint32_t>{115200, kDemoRate}));
  // The upload closes the link behind it; left open, it would make the next upload be refused, as
  // above.
  EXPECT_FALSE(link.is_open);
}

}  // namespace
}  // namespace quellmark
