// quellmark-cli line: `line status`, `line init` and `line recover`, on the line the folder's
// settings name.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/Commands.h"
#include "jobs/production/LineIdentifiers.h"
#include "record/StationName.h"

namespace quellmark {
namespace {

// Ends the messages of status and recover that name the benches still awaited, since one lost
// bench would otherwise keep the line halted.
constexpr const char* kWriteOffHint =
    "a bench that cannot come back: quellmark-cli line write-off NAME";

std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const auto& name : names) all += (all.empty() ? "" : ", ") + name;
  return all;
}

// Asks the server first and this folder's record second. A failed connection is printed and the
// local half still follows, with kExitFailure at the end. A halted line is only reported: it does
// not change the exit code.
int LineStatus() {
  Folder folder(FolderUse::kLook);
  const LineSettings& settings = folder.line_settings();
  if (!settings.error.empty()) {
    std::cerr << "quellmark-cli: " << settings.error << "\n";
    return kExitFailure;
  }
  if (!settings.configured()) {
    std::cout << "no line: " << kSettingsFileName << " names no line database ([Line] dsn)\n";
    return kExitFailure;
  }
  // The connection string's values are never shown: only which keys it has.
  std::cout << "line database: " << ConnectionKeys(settings.connection) << "\n";
  LineDatabase db(settings.connection);
  std::string error = db.Connect(false);
  // Stays negative when the line has no counter yet, which the output below tells apart from a
  // counter standing at 0.
  std::int64_t next = -1;
  if (error.empty()) error = db.NextIdentifier(next);
  if (error.empty()) {
    std::cout << "connection: ok\nschema version: " << db.schema_version()
              << "\nnext DeviceId on the line: "
              << (next < 0 ? "none yet (line init --first N seeds the counter)" : std::to_string(next))
              << "\n";
  } else {
    std::cout << "connection: " << OneLine(error) << "\n";
  }
  LineDatabase::Identity line;
  if (error.empty() && db.ReadIdentity(line, folder.station()).empty()) {
    // A recovery under way is reported before a plain halt, because it can name the benches still
    // missing.
    if (!line.waiting.empty()) {
      std::cout << "halted: the line's server went back in time; waiting for line recover in "
                << Joined(line.waiting) << " (" << kWriteOffHint << ")\n";
    } else if (!line.halted.empty()) {
      std::cout << "halted: " << OneLine(line.halted) << "\n";
    }
    // What this folder sees of the line going back in time before any bench asked for a block:
    // the same checks as a bench's at its start, and the server's facts.
    std::string back;
    std::string unread;
    // Without a record file there is nothing of this folder to compare with the server; the
    // server's own sign, server_changed, is still looked at below.
    if (std::filesystem::exists(folder.record().file())) {
      back = LineWentBack(folder.record(), db, folder.station(), line, unread);
    }
    if (back.empty() && line.server_changed) {
      back = "the line's server is not the one that handed out its identifiers: restored, "
             "recovered to an earlier point or failed over";
    }
    // While benches are awaited, the way back was already printed above, so it is not repeated
    // here.
    if (!back.empty() && line.waiting.empty()) {
      std::cout << "went back in time: " << OneLine(back)
                << "\nthe way back: quellmark-cli line recover in this folder, then in every "
                   "bench's folder the line waits for (" << kWriteOffHint << ")\n";
    }
  }
  bool known = false;
  bool synchronous = false;
  // The standby is extra information: when it cannot be read or is not known, its line is left out
  // and the exit code stays as it was.
  if (error.empty() && db.Replication(known, synchronous).empty() && known) {
    std::cout << "standby: "
              << (synchronous ? "a block is on a synchronous standby before a bench uses it"
                              : "none synchronous: a failover can lose the last blocks handed out "
                                "(the line then halts until line recover)")
              << "\n";
  }
  const ProductionRecord& record = folder.record();
  LineBlock block;
  std::int64_t rows = 0;
  std::int64_t gaps = 0;
  std::vector<std::string> set_aside;
  std::string local;
  // A folder without a record file is no error: the block stays empty and the counts stay 0,
  // printed as "none left here" and 0 rows, 0 gaps.
  if (std::filesystem::exists(record.file())) {
    local = record.LoadBlock(block);
    if (local.empty()) local = record.CountWaiting(rows, gaps);
    if (local.empty()) local = record.ReadSetAside(set_aside);
  }
  if (!local.empty()) {
    std::cout << "this folder's record: " << local << "\n";
    return kExitFailure;
  }
  std::cout << "identifier block: " << settings.block << " at a time; ";
  if (block.empty()) {
    std::cout << "none left here\n";
  } else {
    std::cout << block.first << ".." << block.last << ", next " << block.next << " ("
              << block.left() << " left)" << (block.in_use ? ", in use" : "") << "\n";
  }
  std::cout << "waiting to be sent: " << rows << " rows, " << gaps << " gaps\n";
  if (!set_aside.empty()) {
    std::cout << "refused by the line for good, kept here: " << set_aside.size() << "\n";
    for (const auto& line : set_aside) std::cout << "  " << OneLine(line) << "\n";
  }
  return error.empty() ? 0 : kExitFailure;
}

// The settings' [Line] section, when it names a usable line; else says why and gives nothing.
std::optional<LineSettings> NamedLine(const Folder& folder) {
  const LineSettings& settings = folder.line_settings();
  if (!settings.error.empty()) {
    std::cerr << "quellmark-cli: " << settings.error << "\n";
    return std::nullopt;
  }
  if (!settings.configured()) {
    std::cerr << "quellmark-cli: " << kSettingsFileName << " names no line database ([Line] dsn)\n";
    return std::nullopt;
  }
  return settings;
}

// Seeds the line's counter once. A negative `first` means that --first was not given. With 120 as
// the folder's next identifier and 149 as the highest a line gave it, the lowest start is 150:
// that is the default, --first 140 is refused, and --first 200 is accepted.
int LineInit(std::int64_t first) {
  Folder folder(FolderUse::kLook);
  const auto settings = NamedLine(folder);
  if (!settings) return kExitFailure;
  // The line starts above every identifier this folder holds: without --first, at its next one.
  const DeviceSettings& device = folder.settings();
  // The settings file's DeviceId goes into the lowest start allowed, so a file that did not load
  // must stop the command before its value is used.
  if (!device.load_error().empty()) {
    std::cerr << "quellmark-cli: " << device.load_error() << "\n";
    return kExitFailure;
  }
  const ProductionRecord& record = folder.record();
  std::string seen;
  std::int64_t line_highest = -1;
  std::int64_t next_here = 0;
  std::string error = record.ReadLineSeen(seen, line_highest);
  // Above the ledger and the settings file's counter, and above what a line gave this folder.
  if (error.empty()) error = record.NextFolderIdentifier(device.values().DeviceId, next_here);
  if (!error.empty()) {
    std::cerr << "quellmark-cli: this folder's record: " << OneLine(error) << "\n";
    return kExitFailure;
  }
  // When no line was ever seen, line_highest is -1 and adds 0 here, which leaves the folder's own
  // next identifier in force.
  next_here = std::max(next_here, line_highest + 1);
  if (first < 0) first = next_here;
  // The upper bound matters for the default too: a folder whose highest identifier is 65535
  // arrives here with 65536, which the range check on --first never saw.
  if (first < next_here || first > 65535) {
    std::cerr << "quellmark-cli: this folder's next DeviceId is " << next_here
              << " (its record and settings file): the line's first DeviceId must not be below "
                 "it (after a server was restored or recreated: quellmark-cli line recover)\n";
    return kExitFailure;
  }
  LineDatabase db(settings->connection);
  db.AllowCreation();
  bool seeded = false;
  error = db.Seed(first, seeded);
  // Read back from the database rather than taken from `first`, so that both the refusal and the
  // success below tell where the counter really stands.
  std::int64_t next = -1;
  if (error.empty()) error = db.NextIdentifier(next);
  if (!error.empty()) {
    std::cerr << "quellmark-cli: " << OneLine(error) << "\n";
    return kExitFailure;
  }
  // A counter that already exists is not an error of Seed; it shows only in `seeded`.
  if (!seeded) {
    std::cerr << "quellmark-cli: the line's counter stands at " << next
              << " already; it is seeded once\n";
    return kExitFailure;
  }
  std::cout << "the line's first DeviceId: " << next << "\n";
  return 0;
}

// Sends this folder's gaps, rows and order places again, and only then has the server recover with
// the highest identifier known here. `error` runs through all the steps: once it is set, the later
// ones are passed over, so Recover is not called after a part that failed. Run again, the command
// starts over from the whole record.
int LineRecover() {
  Folder folder(FolderUse::kLook);
  const auto settings = NamedLine(folder);
  if (!settings) return kExitFailure;
  // No bench of this folder runs meanwhile: the counter's lock is this command's.
  std::string error;
  // Taken before the record is read: a bench handing out identifiers meanwhile could pass the
  // highest one read below, and the counter would be moved too low.
  if (!folder.settings().LockCounter(error)) {
    std::cerr << "quellmark-cli: " << error << "\n";
    return kExitFailure;
  }
  const ProductionRecord& record = folder.record();
  std::string seen;
  std::int64_t line_highest = -1;
  std::int64_t highest = -1;
  error = record.ReadLineSeen(seen, line_highest);
  if (error.empty()) error = record.HighestIdentifier(highest);
  RecordTable rows;
  std::vector<LineGap> gaps;
  std::vector<NotedPlace> places;
  // Without a record file the three lists stay empty, the loops below do nothing, and the recovery
  // goes on with the highest identifiers read above.
  if (error.empty() && std::filesystem::exists(record.file())) {
    error = record.ReadAllForLine(rows, gaps);
    if (error.empty()) error = record.AllPlaces(places);
  }
  if (!error.empty()) {
    std::cerr << "quellmark-cli: this folder's record: " << OneLine(error) << "\n";
    return kExitFailure;
  }
  // This folder's whole part of the line's record, sent again: what the server lost arrives,
  // what it kept stays once.
  LineDatabase db(settings->connection);
  db.AllowCreation();  // a database made again after it was lost
  for (const auto& gap : gaps) {
    if (error = db.AddGap(gap); !error.empty()) break;
  }
  for (std::size_t r = 0; error.empty() && r < rows.rows.size(); ++r) {
    bool refused = false;
    // A row the database refuses must not stop the recovery, so its error is cleared and the loop
    // goes on. An error without `refused`, such as a lost connection, stays and ends the loop.
    if (error = db.AddRow(rows.rows[r], &refused); refused) error.clear();
  }
  // And its places in the orders, so that an order counts every board this folder made for it.
  for (std::size_t i = 0; error.empty() && i < places.size(); ++i) {
    error = db.RestorePlace(places[i]);
  }
  LineBlock block;
  if (error.empty()) error = record.LoadBlock(block);
  LineDatabase::Identity line;
  if (error.empty()) {
    // Both maxima count, since the line may have given this folder identifiers that its record has
    // on no board yet. With 412 as the record's highest and 449 as the line's, the server is told
    // 449.
    error = db.Recover(folder.station(), std::max(highest, line_highest), block, line);
  }
  // Has to follow Recover, which fills in the identity noted here. The highest identifier seen
  // from the line is written back unchanged.
  if (error.empty()) error = record.NoteLineSeen(line.identity, line_highest);
  if (error.empty()) error = SendWaiting(record, db).error;
  if (!error.empty()) {
    std::cerr << "quellmark-cli: " << OneLine(error) << "\n";
    return kExitFailure;
  }
  std::cout << "sent again: " << rows.rows.size() << " rows, " << gaps.size() << " gaps\n"
            << "order places sent again: " << places.size() << "\n"
            << "next DeviceId on the line: " << line.next << " (above "
            << std::max(highest, line_highest) << ", the highest this folder knows)\n";
  // Both outcomes return 0: this folder's part is done even when the line still waits for others.
  if (line.waiting.empty()) {
    std::cout << "the line runs again\n";
  } else {
    std::cout << "the line stays halted: it waits for line recover in the folders of "
              << Joined(line.waiting) << " (" << kWriteOffHint << ")\n";
  }
  return 0;
}

// Gives up a bench by its station name, from any folder whose settings name the line; this
// folder's own record is not touched. A negative `above` means that --above was not given.
int LineWriteOff(const std::string& station, std::int64_t above) {
  Folder folder(FolderUse::kLook);
  const auto settings = NamedLine(folder);
  if (!settings) return kExitFailure;
  LineDatabase db(settings->connection);
  LineDatabase::WrittenOff result;
  // In a recovery the bench may hold identifiers the line lost; else its record was lost.
  const std::string error = db.WriteOff(
      station,
      {.lost = "may be on a board: its bench's record was lost",
       .awaited = "may be on a board: its bench was written off after the line's server went "
                  "back in time"},
      above, result);
  // Text in result.live is a refusal as well, even without a database error, and is then printed
  // as the reason.
  if (!error.empty() || !result.live.empty()) {
    std::cerr << "quellmark-cli: " << OneLine(error.empty() ? result.live : error) << "\n";
    return kExitFailure;
  }
  std::int64_t identifiers = 0;
  // Both ends of a gap belong to it: 120..149 counts 30 identifiers, and 7..7 counts 1.
  for (const auto& gap : result.gaps) identifiers += gap.last - gap.first + 1;
  std::cout << "written off: " << station << "\n"
            << "its identifiers on no row, now gaps (they may be on a board): " << identifiers;
  for (const auto& gap : result.gaps) {
    // Comparing addresses finds the first gap, so the loop must go by reference; a copy would
    // never match. Gaps 120..149 and 160 print as " (120..149, 160)", and the bracket is closed
    // below only if one was opened.
    std::cout << (&gap == &result.gaps.front() ? " (" : ", ") << gap.first;
    if (gap.last != gap.first) std::cout << ".." << gap.last;
  }
  std::cout << (result.gaps.empty() ? "" : ")") << "\n"
            << "its places in orders, given back: " << result.places << "\n";
  if (result.skipped > 0) {
    std::cout << "the counter skipped " << result.skipped << " identifiers, to "
              << result.line.next << "\n";
  }
  // Set when a recovery was waiting for this bench. Only then can it hold identifiers the server
  // no longer knows, so only then is the hint about --above given.
  if (result.awaited) {
    std::cout << "what it took from the line after the backup is not on the line: "
              << (above < 0 ? "--above N skips up to the highest DeviceId it may hold; " : "")
              << "should its folder come back, it hands out nothing until line recover runs "
                 "there\n";
    if (result.line.waiting.empty()) {
      std::cout << "the line runs again\n";
    } else {
      std::cout << "the line stays halted: it waits for line recover in the folders of "
                << Joined(result.line.waiting) << "\n";
    }
  } else if (result.gaps.empty() && result.places == 0 && result.skipped == 0) {
    std::cout << "the line held nothing of " << station << " to write off\n";
  }
  return 0;
}

}  // namespace

// The option values live in shared pointers because CLI11 writes them while parsing, after this
// function has returned, and the runs read them later still. Each lambda holds its own pointer and
// reads through it when run; capturing the number itself would freeze it at -1.
void AddLineCommands(CLI::App& app, CommandList& commands) {
  auto* line = app.add_subcommand("line", "The line's database");
  // `line` alone is a usage error, so only its subcommands are entered in `commands`.
  line->require_subcommand(1);
  commands.emplace_back(
      line->add_subcommand(
          "status",
          "The connection, the schema, this folder's identifier block and what waits to be sent"),
      [] { return LineStatus(); });
  auto first = std::make_shared<std::int64_t>(-1);
  auto* init = line->add_subcommand(
      "init",
      "Make the line (once): its tables and its identifier counter, from the first DeviceId it "
      "hands out");
  init->add_option("--first", *first,
                   "The line's first DeviceId (default: this folder's next one); above every "
                   "identifier this folder's record holds")
      ->check(CLI::Range(0, 65535));
  commands.emplace_back(init, [first] { return LineInit(*first); });
  auto station = std::make_shared<std::string>();
  auto above = std::make_shared<std::int64_t>(-1);
  auto* write_off = line->add_subcommand(
      "write-off",
      "A bench that cannot come back (its record lost, its PC replaced or renamed), by its "
      "station name: the identifiers the line gave it that are on no row become gaps (they may "
      "be on a board), the places it holds in orders are given back, and a recovery waits for it "
      "no longer");
  write_off->add_option("station", *station, "The bench's station name, as the line shows it")
      ->required();
  write_off->add_option("--above", *above,
                        "After the line's server went back in time: the highest DeviceId the "
                        "bench may hold; the counter skips up to it (a gap)")
      ->check(CLI::Range(0, 65535));
  commands.emplace_back(write_off, [station, above] { return LineWriteOff(*station, *above); });
  commands.emplace_back(
      line->add_subcommand(
          "recover",
          "After the line's server went back in time (a backup restored, a database made again): "
          "send this folder's whole record again and move the counter above every identifier it "
          "holds; run it in every bench's folder"),
      [] { return LineRecover(); });
}

}  // namespace quellmark
