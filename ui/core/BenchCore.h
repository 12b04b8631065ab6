// What the bench window owns and decides alike on every platform, whatever draws it: the folder's
// settings and identifiers, the bench engine with a station per slot, the slots' tiles as texts
// and states, the round's summary and today's counts from the record. The Qt window and the Win32
// dialog only draw its layout table and pass the operator's keys and clicks on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/bench/Bench.h"
#include "jobs/production/Folder.h"
#include "jobs/production/Form.h"
#include "settings/DeviceSettings.h"
#include "ui/core/WindowOrder.h"

namespace quellmark::ui {

inline constexpr std::size_t kBenchSlots = 8;

// kUntouched: the slot's job was refused before its board was touched (the order wanted no more
// boards): neither red nor green, and no beep.
enum class TileState { kOff, kIdle, kRunning, kGreen, kRed, kUntouched };
// The colour a tile of the state is painted in (0x00BBGGRR), in every front end.
unsigned TileColour(TileState state);

// One slot as the window shows it.
struct SlotView {
  std::string port;  // as kept: a port name, or a socket's place
  bool on = false;
  TileState state = TileState::kOff;
  std::string tile;         // the tile's large line: phase and percent, the identifier, "red",
                            // "not touched"
  std::string detail;       // its small line: the port, or the status text
  std::string id;           // the identifier it got: "DeviceId 4711", "DeviceId 4711 (gap)", ""
  std::string seconds;      // "17.4 s", ""
  bool hands_free = false;  // starts when a board is put in (BenchCore::SetHandsFree)
};

class BenchCore {
 public:
  // Loads the settings of the working directory and the slots' ports ([Bench] ports=).
  BenchCore();
  // Stops every job and gives the line's identifier block back.
  ~BenchCore();
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;

  // Start-up: what the operator must be told (settings that cannot be used, a counter another
  // Quellmark holds, what was settled in the record, a line that cannot be used, no image).
  // `moved_here`: as DialogCore::CheckSettings.
  std::vector<std::string> Open(const MovedHereQuestion& moved_here = {});
  // The form: the settings' values, with the identifier the next board gets.
  FormFields Form();
  bool IdControlsVisible() const { return settings_.IdProgrammingEnabled(); }
  const DeviceSettings& settings() const { return settings_; }

  // The work order the settings name and who works on it.
  const WindowOrder& order() const { return order_; }
  // The window's menu: who works at the bench now; the slots started next carry their name.
  void AskOperator(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell);
  // Before Go or a slot's key starts boards: on an order, asks for the operator when none is
  // named. False when the operator cancelled.
  bool ReadyToStart(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell);

  // The slot's port as the operator chose it (a list entry or typed text), and its switch. A
  // running slot keeps its port until its job ends.
  void SetSlot(std::size_t slot, const std::string& port_text, bool on);
  // A slot's port box text: "socket 1-1.2: ttyUSB3" for a port kept by its socket.
  static std::string PortText(const std::string& port);
  // The entries of a slot's port list: the ports present, by socket where the system tells one.
  static std::vector<std::string> PortChoices();

  // Enter or Go: takes the form (kept in the settings file with the slots' ports) and starts
  // every idle slot that is on. The form is taken only while no slot runs; while some do, the
  // idle ones start on the values taken last. What the operator must be told; empty when started.
  std::string StartRound(const FormFields& form, bool only_config);
  // A slot's number key or a click on its tile: while the slot runs, its job stops (at its next
  // safe point, its row "stopped"), the others running on; true then. Else StartSlot.
  bool StopSlot(std::size_t slot);
  // ... starts that slot alone, when it is on and idle.
  std::string StartSlot(std::size_t slot, const FormFields& form, bool only_config);
  // A slot's hands-free switch, or with kBenchSlots every slot's: on, the slot starts its job
  // when a board is put in (the form taken as Go takes it) and, after the job, waits for the
  // board to be taken out; its key and Go leave it alone. Off, it starts by its key again (a job
  // running runs to its end). What the operator must be told; empty when done.
  std::string SetHandsFree(std::size_t slot, bool on, const FormFields& form, bool only_config);
  // Every slot is hands-free (the switch for all shows it).
  bool AllHandsFree() const;
  // Esc or the close box: every job stops (its row says "stopped"); false when one did not end
  // within `timeout_ms`.
  bool Stop(std::uint32_t timeout_ms);
  // Asked before Exit, Esc or the close box end the window while slots run; empty when none
  // runs.
  std::string CloseQuestion() const;

  // The window's timer: brings the slots up to date. The slots whose job ended red since the
  // last call, or was refused for the bench's own reason (a beep each; a slot the order had no
  // place for is not among them); `ended` is set when any job ended (the counts change).
  std::vector<std::size_t> Poll(bool* ended = nullptr);
  const SlotView& slot(std::size_t index) const { return slots_[index]; }
  bool AnyRunning() const;
  // "round 7: 3 of 4 green" once a round has ended; empty before.
  const std::string& RoundText() const { return round_text_; }
  // "today: 37 green, 3 red, 41 boards per hour", from the record.
  std::string TodayText() const;
  // The ports of the slots, in order ([Bench] ports=).
  std::vector<std::string> Ports() const;

 private:
  // Takes the form into the settings (quellmark::TakeForm) and hands it to the bench for the idle
  // slots; the problem, or empty.
  std::string ApplyFormToBench(const FormFields& form, bool only_config);
  bool Start(std::size_t slot);
  void ShowIdle(std::size_t slot);
  void ShowRunning(std::size_t slot);
  // A hands-free slot between jobs: what its watch waits for.
  void ShowWatch(std::size_t slot);
  // Hands the order and its operator to the bench for the slots started next.
  void GiveOrderToBench();

  Folder folder_;
  DeviceSettings& settings_;
  WindowOrder order_;
  std::optional<std::uint16_t> shown_id_;
  bool usable_ = false;
  std::array<SlotView, kBenchSlots> slots_;
  std::array<bool, kBenchSlots> running_{};
  std::array<bool, kBenchSlots> in_round_{};
  // A hands-free slot's last job's end, said again beside "take the board out" (once).
  std::array<std::string, kBenchSlots> ended_detail_{};
  std::array<bool, kBenchSlots> take_out_told_{};
  // The jobs of each slot whose end the tile has shown.
  std::array<std::uint64_t, kBenchSlots> finished_seen_{};
  int round_ = 0;
  bool round_open_ = false;
  std::string round_text_;
  std::unique_ptr<Bench> bench_;  // destroyed first
};

}  // namespace quellmark::ui
