// What a procedure of a job works on: the one settings record, the one device link, the
// operator's panel, the event log, and the stop request it gives way to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jobs/engine/EventLog.h"
#include "jobs/engine/JobWorker.h"
#include "jobs/engine/OperatorPanel.h"
#include "record/OrderTypes.h"
#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

class FirmwareUploader;
class Folder;
class IdentifierSource;
class OrderBook;
class ProductionRecord;

// What one job found and wrote, for the production record. Reset when a job starts.
struct JobFacts {
  std::string uid;    // the job's row, and its entries in the identifier ledger
  std::string phase;  // how far the job got: "update", "config", "done"
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::time_point started_steady;
  std::string port;                // the port of the last open
  bool port_opened = false;        // a port opened in this job: a board may have heard it
  std::int32_t boot_rate = 0;      // where the boot loader answered; 0: it did not
  std::int32_t firmware_rate = 0;  // where the firmware answered; 0: it did not
  std::optional<std::uint16_t> hw_version;
  std::optional<std::uint16_t> sw_version;
  // Configuration values the board acknowledged, by settings key.
  std::map<std::string, std::int64_t> written;
  // The job's identifier: reserved (entered in the ledger) once per job, sent by command 89,
  // and whether the board acknowledged it. A later attempt of the job sends the same one again.
  std::optional<std::uint16_t> device_id;
  bool device_id_sent = false;
  bool device_id_acked = false;
  // Where a repeated identifier went before ("repeat of row 12").
  std::string id_note;
  // The job went through its gate (AdmitJob): every check before its board is touched.
  bool admitted = false;
  // The firmware image and the boot request were read for this job.
  bool files_read = false;
  // Identifiers sent in earlier attempts of the job and passed over since.
  std::vector<std::uint16_t> gaps;
  // The job's place in its work order, once taken: the order as it stood then, and whether the
  // place is settled.
  std::optional<OrderRow> order;
  bool order_settled = false;
  // What the operator should know while the job goes on, beside its status texts: a search that
  // found no board at any rate ("no board answers on COM5"). Cleared when a board answers.
  std::string note;
};

struct JobContext {
  JobContext(DeviceSettings& settings, DeviceLink& link, OperatorPanel& panel, EventLog& log,
             StopRequest& stop)
      : settings(settings), link(link), panel(panel), log(log), stop(stop) {}

  // The folder's settings: the counter (DeviceId), the versions read, the image's name. The jobs
  // of a bench share them and write them only through their saves.
  DeviceSettings& settings;
  DeviceLink& link;
  OperatorPanel& panel;
  EventLog& log;
  StopRequest& stop;
  // Why the last procedure gave up for good (kAbandoned), in the operator's words.
  std::string reason;

  // What this job's board receives: the form's values as the job's gate took them, with its
  // order's. Never saved: the settings file keeps the folder's own values.
  BoardValues values;
  // The gate takes the form into the settings and saves them (the window, `run`); a bench's
  // stations leave them alone (their form was taken for all of them).
  bool form_into_settings = true;

  // The folder the job works in (the station's): its row goes to the line from there.
  Folder* folder = nullptr;
  // Where identifiers come from when several boards are programmed at once: each job reserves
  // one before it is sent. Without it, the settings' DeviceId is sent and advanced after each
  // board (the window and `run`).
  IdentifierSource* ids = nullptr;
  // The folder's record, which holds the identifier ledger; with `ids`, always given.
  const ProductionRecord* record = nullptr;
  // The station name the rows and ledger entries carry.
  std::string station;
  // The window: the identifier its form showed as the next one. A form that holds another asks
  // for that one.
  std::optional<std::uint16_t> shown_id;
  // `run --set DeviceId=N`: the identifier asked for, and whether a repeat was allowed.
  std::optional<std::uint16_t> wanted_id;
  bool reuse_allowed = false;
  // The job was refused before a board was touched (its form, or a repeat not allowed).
  bool refused = false;
  // ... by the operator's own answer to a question (a repeat they did not allow): they know.
  bool refused_by_operator = false;
  // ... because its order wants no more boards (complete, every place taken, or closed): the
  // order's end, not a fault of the bench or the board.
  bool refused_by_order = false;
  // The firmware image (hwpath) and the boot request are read anew at the start of each job, so
  // that a file copied in or replaced while the tool runs is the one sent (the front ends).
  bool read_files_each_job = false;
  // When set, each search starts at the rates at which the previous board on this port answered,
  // then goes on in the usual order.
  bool remember_rates = false;
  std::int32_t boot_rate_hint = 0;
  std::int32_t firmware_rate_hint = 0;
  // Where a hands-free slot's look found the next job's board (0: it did not look): its
  // searches start there, before what the record remembers. Taken by that job alone.
  std::int32_t looked_boot_rate = 0;
  std::int32_t looked_firmware_rate = 0;

  // The work order the jobs work on (empty: none), where its places are taken, and who runs the
  // bench; rows carry both.
  std::string work_order;
  OrderBook* orders = nullptr;
  std::string operator_name;

  JobFacts facts;
  // The job's row waits to be sent to the line's database too.
  bool record_for_line = false;
  // Why the last job's row could not be added to the production record; empty when it was.
  std::string record_error;
  // Told on the job's thread as the job goes on: when it starts, at each phase and each block of
  // the update (nullptr), and when it has ended (how). Must not wait on anything slow.
  std::function<void(const JobEnd* end)> progress;
};

// The order in which a search tries the rates of `list`: from its end to its start, with `first`
// (when in the list) moved to the front.
std::vector<std::int32_t> SearchOrder(const std::vector<std::int32_t>& list, std::int32_t first);

// Records `reason` and returns kAbandoned.
std::int32_t Abandon(JobContext& job, std::string reason);

// True when the job's board gets an identifier: identifier programming is on, and the job's order
// (if any) gives its boards one.
bool ProgramsIdentifier(const JobContext& job);

// The job's identifier goes out now: entered as sent in the ledger first. kAbandoned when that
// cannot be made durable (nothing is sent then); 0 otherwise.
std::int32_t IdentifierGoingOut(JobContext& job);
// The board acknowledged the job's identifier.
void IdentifierAcknowledged(JobContext& job);
// The job ends: an identifier it reserved and never sent is settled as never sent.
void SettleUnsentIdentifier(JobContext& job);
// A search found no board at any rate on `port`: noted for the operator (the job goes on trying).
void NoBoardAnswers(JobContext& job, const std::string& port);
// The board answered its versions (the job's facts): they reach the settings file now, whatever
// the job's end, where the operator's form reads them; a save that fails is said in the event log.
void KeepVersionsRead(JobContext& job);

// Moves the identifier counter on by one, saves the settings and, unless a stop is requested,
// shows them in the form. False when they could not be saved; when the identifier went to the
// board (`identifier_sent`), the reason is then recorded and, unless a stop is requested, shown to
// the operator as a message.
bool AdvanceDeviceId(JobContext& job, bool identifier_sent);

// Abandons the procedure for a port that cannot be opened at all (`why`: PortUnusable's words):
// refused, its board untouched, when no port opened in this job before; else a failure.
std::int32_t AbandonUnusablePort(JobContext& job, const std::string& port_name,
                                 const std::string& why);

// Abandons the procedure when the link's port has gone away (the adapter pulled out); the link is
// closed. 0 otherwise.
std::int32_t AbandonIfPortGone(JobContext& job, const std::string& port_name);

// Where the job's searches for its boot loader and firmware start (its rate hints): the rates at
// which the last green board of `port` answered (the record), else, for a bench with no memory of
// its own on a line, those of the line's latest green boards of its order (or of any order).
void TakeRateHints(JobContext& job, const std::string& port);

// The worker's procedures of a job: the update with `uploader`, the configuration, the reason of
// an abandoned attempt, the job's start and, with `record`, its one ending (a row in the production
// record for every job, written when it ends or is stopped). Front ends do not wire jobs: their
// stations do (jobs/engine/StationEngine), on these.
JobProcedures ProceduresFor(JobContext& job, FirmwareUploader& uploader,
                            const ProductionRecord* record = nullptr);

}  // namespace quellmark
