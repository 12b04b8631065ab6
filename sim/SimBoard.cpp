/*
 * Simulates a board on a serial line, with a firmware mode that answers command frames and a boot
 * loader mode that takes an image in numbered blocks. Receive is the entry for bytes and passes
 * them by mode to FirmwareByte or BootBytes; a completed transfer switches the board to firmware.
 * Options inject faults such as noise, refused blocks or silence, and can limit them to one board
 * in a series of swapped ones. Frames, values and events pile up across swaps, and RecordText
 * prints them. Nothing here locks, so calls from several threads need a lock outside.
 */
#include "sim/SimBoard.h"

#include <algorithm>
#include <utility>

namespace quellmark::sim {
namespace {

// The size test comes first, as stepping back by more than `data` holds would be invalid. An empty
// `tail` matches anything.
bool EndsWith(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& tail) {
  return data.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(),
                    data.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace

SimBoard::SimBoard(SimOptions options)
    : given_(std::move(options)),
      options_(given_),
      mode_(options_.start_in_boot_loader ? SimMode::kBootLoader : SimMode::kFirmware) {
  TakeOptions();
}

// Boards count from 1, and `faults_on_board` 0 gives the faults to all of them. With 2, the first
// board (0 + 1) has its fault options reset to the defaults; after one swap 1 + 1 matches and the
// given faults apply. Starting again from `given_` is what brings them back.
void SimBoard::TakeOptions() {
  options_ = given_;
  if (given_.faults_on_board == 0 || boards_replaced_ + 1 == given_.faults_on_board) return;
  const SimOptions sound;
  options_.silent = sound.silent;
  options_.noise = sound.noise;
  options_.bad_checksum = sound.bad_checksum;
  options_.wrong_command = sound.wrong_command;
  options_.stop_after_command = sound.stop_after_command;
  options_.nak_block = sound.nak_block;
  options_.nak_times = sound.nak_times;
  options_.can_block = sound.can_block;
  options_.ignore_eot = sound.ignore_eot;
  options_.slow_command = sound.slow_command;
  options_.slow_ms = sound.slow_ms;
  options_.vanish_at_block = sound.vanish_at_block;
}

std::vector<std::uint8_t> SimBoard::Receive(const std::uint8_t* data, std::size_t n,
                                            std::uint32_t line_rate) {
  std::vector<std::uint8_t> out;
  const bool boot = mode_ == SimMode::kBootLoader;
  // At the wrong rate the bytes would be garbage to a real board, so they are dropped along with
  // any half-received frame or packet.
  if (line_rate != (boot ? options_.boot_rate : options_.firmware_rate)) {
    collector_ = FrameCollector();
    pending_.clear();
    return out;
  }
  if (options_.silent || !present_) return out;
  if (boot) return BootBytes(data, n);
  for (std::size_t i = 0; i < n; ++i) {
    auto reply = FirmwareByte(data[i]);
    out.insert(out.end(), reply.begin(), reply.end());
  }
  return out;
}

void SimBoard::NewBoard() {
  mode_ = options_.start_in_boot_loader ? SimMode::kBootLoader : SimMode::kFirmware;
  stopped_ = false;
  collector_ = FrameCollector();
  transfer_open_ = false;
  pending_.clear();
  blocks_received_ = 0;
  naks_sent_ = 0;
  // Must come before TakeOptions, which works out the new board's number from it.
  ++boards_replaced_;
  TakeOptions();
  took_setting_ = false;
  job_ended_ = false;
  job_end_told_ = false;
  // Marks where the new board's frames begin; the list itself runs on, so frames before this index
  // belong to earlier boards.
  board_starts_.push_back(frames_.size());
  events_.push_back("new board");
}

// Drops half-received input but keeps the mode, settings and any open transfer, since Return
// brings back the same board. PutIn is the one that resets them through NewBoard.
void SimBoard::TakeOut() {
  if (!present_) return;
  present_ = false;
  collector_ = FrameCollector();
  pending_.clear();
  events_.push_back("taken out");
}

void SimBoard::Return() {
  if (present_) return;
  present_ = true;
  events_.push_back("back in");
}

void SimBoard::PutIn() {
  if (present_) return;
  NewBoard();
  present_ = true;
  events_.push_back("put in");
}

std::vector<std::uint8_t> SimBoard::FirmwareByte(std::uint8_t byte) {
  auto request = collector_.Feed(byte);
  if (!request) return {};
  // Recorded before the `stopped_` test, so the record also shows requests that got no answer. The
  // collector is reset only after its body has been copied.
  frames_.emplace_back(collector_.body().begin(), collector_.body().end());
  frames_.back() += static_cast<char>(CommandFrame::kEnd);
  collector_ = FrameCollector();
  if (stopped_) return {};
  if (request->command >= 80 && request->command <= 89 && request->command != CMD_QUERY) {
    values_[request->command] = {request->param1, request->param2};
    took_setting_ = true;
  }
  // The first ping after a setting command marks the end of a job. It is told once per board, so
  // later pings do not count as further jobs, and a ping with no setting before it does not count
  // at all.
  if (request->command == CMD_PING && took_setting_ && !job_end_told_) {
    job_end_told_ = true;
    job_ended_ = true;
  }
  auto reply = Reply(*request);
  // Set after the reply is built: the named command is still answered, and silence begins with the
  // next one.
  if (options_.stop_after_command == request->command) stopped_ = true;
  if (options_.new_board_after_ping && request->command == CMD_PING) NewBoard();
  if (options_.slow_command == request->command) reply_delay_ms_ = options_.slow_ms;
  return reply;
}

std::vector<std::uint8_t> SimBoard::Reply(const CommandFrame::Fields& request) {
  CommandFrame::Fields answer = request;
  if (request.command == CMD_QUERY) {
    // A query is answered in `param2`, with 0 for an unknown item; other commands are echoed back
    // unchanged.
    answer.param2 = request.param1 == kQueryHardwareVersion   ? options_.hw_version
                    : request.param1 == kQuerySoftwareVersion ? options_.sw_version
                                                              : 0;
  }
  if (options_.wrong_command)
    answer.command = static_cast<std::uint8_t>((answer.command + 1) % 100);
  auto frame = CommandFrame::Encode(answer.command, answer.param1, answer.param2);
  // Swaps in a digit that surely differs from the one Encode put there: '0' becomes '1', anything
  // else '0'.
  if (options_.bad_checksum) frame[19] = frame[19] == '0' ? '1' : '0';
  std::vector<std::uint8_t> out(frame.begin(), frame.end());
  if (options_.noise) {
    // Line noise: a stray "#" and bytes that are no text at all, then the real reply.
    static constexpr std::uint8_t kNoise[] = {'\r', '\n', '?', 'Z', 'K',  '#', 'n',
                                              'o',  'i',  's', 'e', 0x00, 0xFF};
    out.insert(out.begin(), std::begin(kNoise), std::end(kNoise));
  }
  return out;
}

// Bytes wait in `pending_` across calls, so a packet or boot request may arrive in pieces. What is
// handled is removed, and the rest stays for the next call.
std::vector<std::uint8_t> SimBoard::BootBytes(const std::uint8_t* data, std::size_t n) {
  pending_.insert(pending_.end(), data, data + n);
  std::vector<std::uint8_t> out;
  while (!pending_.empty()) {
    const std::uint8_t first = pending_.front();
    if (transfer_open_ && first == kSoh) {
      if (pending_.size() < kPacketBytes) break;
      out.push_back(Packet());
      pending_.erase(pending_.begin(), pending_.begin() + kPacketBytes);
      // A cancelled transfer also discards what came behind the packet, which would otherwise be
      // tested as a boot request.
      if (!transfer_open_) pending_.clear();
      continue;
    }
    // An end mark counts only when it is the sole pending byte.
    if (transfer_open_ && first == kEot && pending_.size() == 1) {
      pending_.clear();
      if (options_.ignore_eot) {
        events_.push_back("eot ignored");
        break;
      }
      out.push_back(kAck);
      ++transfers_completed_;
      events_.push_back("transfer complete " + std::to_string(image_.size()));
      transfer_open_ = false;
      mode_ = SimMode::kFirmware;
      break;
    }
    // Anything else is (part of) a boot request: a new transfer starts from the first block.
    if (options_.boot_request.empty() || EndsWith(pending_, options_.boot_request)) {
      // Only the tail of `pending_` has to match, so stray bytes before the request do no harm. An
      // empty `boot_request` lets any bytes open a transfer.
      pending_.clear();
      image_.clear();
      blocks_received_ = 0;
      naks_sent_ = 0;
      transfer_open_ = true;
      events_.push_back("boot request");
      // This NAK tells the sender to begin with the first block.
      out.push_back(kNak);
    }
    break;
  }
  return out;
}

// Reads the delay and clears it, so it holds for one answer only.
std::uint32_t SimBoard::TakeReplyDelay() {
  return std::exchange(reply_delay_ms_, 0);
}

std::uint8_t SimBoard::Packet() {
  const std::uint8_t* p = pending_.data();
  // Counts from 1 and is taken back for a block that is refused or repeated, so the fault options
  // name a position in the image and not a number of attempts.
  const auto index = static_cast<int>(++blocks_received_);
  if (options_.vanish_at_block == index) {
    events_.push_back("vanished at block " + std::to_string(index));
    vanished_ = true;
  }
  if (options_.can_block == index) {
    events_.push_back("cancel at block " + std::to_string(index));
    transfer_open_ = false;
    return kCan;
  }
  // With `nak_block` 3 and `nak_times` 2, block 3 is refused twice and judged on its merits the
  // third time.
  if (options_.nak_block == index && naks_sent_ < options_.nak_times) {
    ++naks_sent_;
    --blocks_received_;  // the same block comes again
    events_.push_back("nak block " + std::to_string(index));
    return kNak;
  }
  const std::size_t accepted = image_.size() / kBlockBytes;
  // Block numbers run from 1 to 255 and then back to 1, skipping 0. After 254 accepted blocks 255
  // is expected, after 255 it is 1 and the previous one is 255. Only whole blocks are stored, so
  // the image size gives the count.
  const auto expected = static_cast<std::uint8_t>(accepted % 255 + 1);
  const auto previous = static_cast<std::uint8_t>(accepted == 0 ? 0 : (accepted - 1) % 255 + 1);
  unsigned sum = 0;
  for (std::size_t i = 3; i < 3 + kBlockBytes; ++i) sum += p[i];
  // The number must agree with its complement, and the last byte with the data sum modulo 256.
  const bool intact = p[2] == static_cast<std::uint8_t>(255 - p[1]) &&
                      p[kPacketBytes - 1] == static_cast<std::uint8_t>(sum);
  if (intact && p[1] == expected) {
    image_.insert(image_.end(), p + 3, p + 3 + kBlockBytes);
    return kAck;
  }
  --blocks_received_;
  if (intact && p[1] == previous) return kAck;  // our ACK was lost: take the block once only
  events_.push_back("bad block " + std::to_string(index));
  return kNak;
}

// Writes one line per fact, each led by a keyword, from the current state and without changing it.
std::string SimBoard::RecordText() const {
  std::string text =
      std::string("mode ") + (mode_ == SimMode::kFirmware ? "firmware" : "boot-loader") + "\n";
  for (const auto& f : frames_) text += "frame " + f + "\n";
  for (const auto& [command, params] : values_) {
    text += "value " + std::to_string(command) + " " + std::to_string(params.first) + " " +
            std::to_string(params.second) + "\n";
  }
  for (const auto& e : events_) text += "event " + e + "\n";
  text += "transfers " + std::to_string(transfers_completed_) + "\n";
  text += "image_bytes " + std::to_string(image_.size()) + "\n";
  return text;
}

}  // namespace quellmark::sim
