// A sensor board as the tool sees it on the line: the running firmware answering command frames,
// and the boot loader receiving a firmware image in 132-byte blocks. Pure logic: bytes in, bytes
// out; PtyBoard puts it on a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "firmware/FirmwareUploader.h"
#include "protocol/CommandFrame.h"

namespace quellmark::sim {

struct SimOptions {
  std::uint32_t firmware_rate = 9600;  // the only rate the firmware understands
  std::uint32_t boot_rate = 115200;    // the only rate the boot loader understands
  bool start_in_boot_loader = false;
  std::uint16_t hw_version = 3;
  std::uint16_t sw_version = 12;
  // Paces the line like a real UART: every byte takes 10 bit times at the line rate, in both
  // directions, and an answer leaves only after the request has fully arrived.
  bool pace = false;
  // Bytes that wake the boot loader; empty: any bytes that are not a packet.
  std::vector<std::uint8_t> boot_request;

  // Faults.
  bool silent = false;          // answers nothing at all
  bool noise = false;           // sends junk before every reply
  bool bad_checksum = false;    // replies carry a wrong checksum
  bool wrong_command = false;   // replies carry another command number
  int stop_after_command = -1;  // falls silent after answering this command once
  int nak_block = 0;            // NAKs the n-th block received (1-based) ...
  int nak_times = 1;            // ... this many times
  int can_block = 0;            // cancels the transfer at the n-th block (1-based)
  bool ignore_eot = false;      // never acknowledges the end of a transfer
  int slow_command = -1;        // answers this command only after ...
  std::uint32_t slow_ms = 0;    // ... this many milliseconds
  int vanish_at_block = 0;      // goes away, port and all, when the n-th block arrives (1-based)
  // The faults above belong to the n-th board on the line alone (1-based, counting the boards
  // that took the first one's place); the others are sound. 0: every board has them.
  int faults_on_board = 0;

  // After answering a ping (the end of a job), a new board takes this one's place on the line, as
  // an operator swaps boards between rounds.
  bool new_board_after_ping = false;

  // Presence, as an operator's hands make it (PtyBoard keeps the time): after a job (its final
  // ping, once the board has taken a setting) the board stays in for `stay_ms`, is out (answers
  // nothing) for a time drawn between `out_min_ms` and `out_max_ms` with `swap_seed`, and a new
  // board is put in. `stay_ms` < 0: the board stays in for good.
  int stay_ms = -1;
  int out_min_ms = 0;
  int out_max_ms = 0;
  unsigned swap_seed = 1;
  // After the job of this board (1-based, counting the first) the socket stays empty; 0: a new
  // board comes after every job.
  int last_board = 0;
};

enum class SimMode { kFirmware, kBootLoader };

class SimBoard {
 public:
  // The transfer's control bytes and sizes, as the tool sends them.
  static constexpr std::uint8_t kSoh = xfer::kSoh;
  static constexpr std::uint8_t kEot = xfer::kEot;
  static constexpr std::uint8_t kAck = xfer::kAck;
  static constexpr std::uint8_t kNak = xfer::kNak;
  static constexpr std::uint8_t kCan = xfer::kCan;
  static constexpr std::size_t kPacketBytes = xfer::kPacketBytes;
  static constexpr std::size_t kBlockBytes = xfer::kBlockBytes;

  explicit SimBoard(SimOptions options);

  // Takes bytes the tool sent while the line ran at `line_rate`; returns the board's answer.
  // Bytes sent at a rate the board does not listen at arrive as garbage and are ignored.
  std::vector<std::uint8_t> Receive(const std::uint8_t* data, std::size_t n,
                                    std::uint32_t line_rate);

  SimMode mode() const { return mode_; }
  // Everything the board received, as text: one line per frame, configuration value and transfer.
  std::string RecordText() const;
  const std::vector<std::uint8_t>& image() const { return image_; }
  // Values stored by commands 80..89, by command number.
  const std::map<int, std::pair<std::uint16_t, std::uint16_t>>& values() const { return values_; }
  // Every valid frame received, as its 21 bytes.
  const std::vector<std::string>& frames() const { return frames_; }
  // How long the answer of the last Receive is to be held back (the slow command); 0 after a call.
  std::uint32_t TakeReplyDelay();
  // Transfers that ended with an acknowledged EOT.
  int transfers_completed() const { return transfers_completed_; }
  // True once the board has gone away (vanish_at_block): its line must disappear.
  bool vanished() const { return vanished_; }
  // A new board takes this one's place: it starts as the options say, with no fault used up.
  // What was received so far stays in the record.
  void NewBoard();
  // Boards that took the place of the first one.
  int boards_replaced() const { return boards_replaced_; }
  // The board is taken out of its socket: it hears and answers nothing, the port stays.
  void TakeOut();
  // A new board is put in (NewBoard) and answers again.
  void PutIn();
  // The same board is back in its socket (after a jiggle): it answers again as it was.
  void Return();
  bool present() const { return present_; }
  // True once per board: its job has ended (a ping after it took a setting).
  bool TakeJobEnded() { return std::exchange(job_ended_, false); }
  // Where each board's frames begin in frames(): the first board's at 0, then one per NewBoard.
  const std::vector<std::size_t>& board_starts() const { return board_starts_; }

 private:
  std::vector<std::uint8_t> FirmwareByte(std::uint8_t byte);
  std::vector<std::uint8_t> Reply(const CommandFrame::Fields& request);
  std::vector<std::uint8_t> BootBytes(const std::uint8_t* data, std::size_t n);
  std::uint8_t Packet();
  // The options of the board now on the line: the faults only on faults_on_board.
  void TakeOptions();

  SimOptions given_;
  SimOptions options_;
  SimMode mode_;
  bool stopped_ = false;
  bool vanished_ = false;
  std::uint32_t reply_delay_ms_ = 0;
  FrameCollector collector_;
  std::vector<std::string> frames_;
  std::map<int, std::pair<std::uint16_t, std::uint16_t>> values_;

  // Boot loader.
  bool transfer_open_ = false;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> image_;
  std::size_t blocks_received_ = 0;  // packets taken, retransmissions and faults included
  int naks_sent_ = 0;
  int transfers_completed_ = 0;
  int boards_replaced_ = 0;
  std::vector<std::string> events_;
  // Presence.
  bool present_ = true;
  bool took_setting_ = false;
  bool job_ended_ = false;
  bool job_end_told_ = false;
  std::vector<std::size_t> board_starts_{0};
};

}  // namespace quellmark::sim
