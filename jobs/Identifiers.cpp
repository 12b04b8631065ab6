#include "jobs/Identifiers.h"

#include <filesystem>
#include <optional>

#include "jobs/JobContext.h"
#include "record/Station.h"
#include "settings/BenchSettings.h"

namespace quellmark {

std::string StationOf(const DeviceSettings& settings) {
  const BenchSettings bench = BenchSettingsOf(settings.settings_file());
  return bench.station.empty() ? StationName() : bench.station;
}

void IdentifierSetup::End() {
  if (line_ids) line_ids->End();
  line_ids = nullptr;
}

void IdentifierSetup::WorkOnOrder(JobContext& job) const {
  job.work_order = work_order;
  job.orders = orders.get();
}

namespace {

// This folder, as its record's home names it.
FolderHome HomeOf(const DeviceSettings& settings) {
  std::error_code ec;
  auto folder = std::filesystem::absolute(settings.file(), ec).parent_path();
  const auto canonical = std::filesystem::weakly_canonical(folder, ec);
  if (!ec) folder = canonical;
  const auto u8 = folder.u8string();
  return {StationName(), std::string(u8.begin(), u8.end())};
}

}  // namespace

IdentifierSetup OpenIdentifiers(DeviceSettings& settings, const ProductionRecord& record,
                                const std::string& station, const MovedHereQuestion& moved_here) {
  IdentifierSetup setup;
  setup.line_settings = LineSettingsOf(settings.settings_file());
  const bool programs = settings.IdProgrammingEnabled() && settings.counter_locked();
  const auto refuse = [&](std::string why) {
    setup.problem = std::move(why);
    if (settings.IdProgrammingEnabled()) setup.ids = std::make_unique<NoIdentifiers>(setup.problem);
  };
  if (!setup.line_settings.error.empty()) {
    refuse(setup.line_settings.error);
    return setup;
  }
  if (setup.line_settings.configured()) {
    setup.line = std::make_unique<LineDatabase>(setup.line_settings.connection);
  }
  setup.orders = OrderBookFor(record, setup.line.get(), station);
  setup.work_order = BenchSettingsOf(settings.settings_file()).order;
  if (!setup.work_order.empty()) {
    setup.order_problem = OrderToWorkOn(*setup.orders, record, setup.work_order, setup.order);
  }
  if (!programs) return setup;

  // Where the counter lives. Without a line, a folder copied or moved counts on its own beside
  // the one it came from: it is the bench only when the operator says so.
  const FolderHome here = HomeOf(settings);
  std::optional<FolderHome> home;
  if (auto error = record.ReadHome(home); !error.empty()) {
    refuse("the identifiers of this folder's record: " + error);
    return setup;
  }
  const bool away = home && (home->station != here.station || home->folder != here.folder);
  // The settings file names the home too: a copy of the file alone (without the record) still
  // counts from its DeviceId, as the bench it came from does.
  const BenchSettings bench = BenchSettingsOf(settings.settings_file());
  const bool file_home = !bench.home_computer.empty() || !bench.home_folder.empty();
  const bool file_away =
      file_home && (bench.home_computer != here.station || bench.home_folder != here.folder);
  if ((away || file_away) && !setup.line) {
    const std::string made = away ? "this folder's record was made on " + home->station + " in " +
                                        home->folder + ", and is now on " + here.station + " in " +
                                        here.folder
                                  : "this folder's settings file names its counter's home as " +
                                        bench.home_computer + " in " + bench.home_folder +
                                        ", and is now on " + here.station + " in " + here.folder;
    std::string question = made;
    question.front() = 'T';
    question += ". A copy of a bench's folder counts on its own and may hand out the DeviceIds of "
                "the bench it was copied from. Is this the bench now?";
    if (!moved_here || !moved_here(question)) {
      refuse(made + ": it hands out no DeviceId here until told that this is the bench now (the "
                    "windows ask when they start; quellmark-cli run and bench take "
                    "--moved-here)");
      return setup;
    }
  }
  if ((!home || (away && !setup.line)) && record.MoveHome(here).empty() && away) {
    setup.notes.push_back("this folder's bench is here now (" + here.station + ", " + here.folder +
                          "); the record notes the move");
  }
  if (!file_home || (file_away && !setup.line)) {
    if (std::string why; !WriteBenchHome(settings.settings_file(), here.station, here.folder, &why)) {
      setup.notes.push_back("the counter's home could not be written in the settings file: " + why);
    }
  }

  int settled = 0;
  if (auto error = record.SettleLeftovers(station, settled, !away || !setup.line);
      !error.empty()) {
    refuse("the identifiers of this folder's record: " + error);
    return setup;
  }
  if (settled > 0) {
    setup.notes.push_back(std::to_string(settled) +
                          " DeviceId(s) taken by a process that ended in a job are settled in "
                          "the record: sent ones are gaps (\"" +
                          kGapKilled + "\")");
  }
  std::int64_t next = 0;
  if (auto error = record.NextFolderIdentifier(settings.DeviceId, next); !error.empty()) {
    refuse("the identifiers of this folder's record: " + error);
    return setup;
  }
  if (setup.line) {
    auto line_ids = std::make_unique<LineIdentifiers>(settings, record, *setup.line, station,
                                                      setup.line_settings.block);
    if (auto error = line_ids->Begin(); !error.empty()) {
      refuse("the line's identifiers of this folder: " + error);
      return setup;
    }
    setup.line_ids = line_ids.get();
    setup.ids = std::move(line_ids);
    return setup;
  }
  bool joined = false;
  if (auto error = record.JoinedLine(joined); !error.empty()) {
    refuse("the identifiers of this folder's record: " + error);
    return setup;
  }
  if (joined) {
    refuse(settings.file().filename().string() +
           " names no line, but this folder took its identifiers from one: they come from the "
           "line or not at all ([Line] dsn)");
    return setup;
  }
  if (next > settings.DeviceId) {
    setup.notes.push_back(settings.file().filename().string() + ": DeviceId " +
                          std::to_string(settings.DeviceId) +
                          " stands below the identifiers this folder's record holds; " +
                          (next > 65535 ? std::string("no DeviceId is left")
                                        : "the next board gets " + std::to_string(next)));
  }
  setup.ids = std::make_unique<IdentifierCounter>(settings, record);
  return setup;
}

WantedProblem WantedIdentifierProblem(const IdentifierSetup& setup, const ProductionRecord& record,
                                      std::uint16_t wanted, bool reuse, WantedBy who,
                                      std::int64_t counter) {
  const bool bench = who == WantedBy::kBench;
  const char* what = bench ? "a bench" : "run";
  if (setup.line) {
    return {std::string("on a line the identifiers come from the line's counter; ") + what +
            " takes none of its own"};
  }
  std::optional<HeldIdentifier> held;
  if (auto error = record.FindHeld(wanted, held); !error.empty()) return {error, false};
  if (held && (!reuse || bench)) {
    return {HeldText(wanted, *held) + "; " +
            (bench ? "a bench hands out new identifiers only (run --set DeviceId=N --reuse-id "
                     "programs one board again)"
                   : "--reuse-id programs it again")};
  }
  std::int64_t highest = -1;
  if (auto error = record.HighestIdentifier(highest); !error.empty()) return {error, false};
  if (bench && wanted <= highest) {
    return {"DeviceId " + std::to_string(wanted) + " is not above " + std::to_string(highest) +
            ", the highest this folder handed out; a bench hands out new identifiers only"};
  }
  // Below where the settings file's counter stands, and above all the record knows: the record
  // cannot tell, but the counter was there (a record lost or begun late).
  if (!held && wanted < counter && wanted > highest && (bench || !reuse)) {
    return {"DeviceId " + std::to_string(wanted) + " stands below " + std::to_string(counter) +
            ", where this folder's counter is in the settings file: a board may hold it; " +
            (bench ? "a bench hands out new identifiers only"
                   : "--reuse-id programs it anyway")};
  }
  return {};
}

}  // namespace quellmark
