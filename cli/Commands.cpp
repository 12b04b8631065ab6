/*
 * Steps the subcommands share: checking typed values, padding table cells, and opening and closing
 * a folder's work. What goes wrong is told on standard error here, and the checks answer with
 * false or an exit code, so a caller only has to return. PrepareFolderForJobs belongs before the
 * first job and CloseLine after the last.
 */
#include "cli/Commands.h"

#include "settings/TextCodec.h"

#include <iostream>

#include "jobs/engine/Request.h"
#include "jobs/production/Form.h"
#include "jobs/production/OrderBook.h"

namespace quellmark {

bool TakePortName(std::string& port) {
  if (NormalisePortName(port)) return true;
  std::cerr << "quellmark-cli: " << port << " is no port name (ttyUSB0, pts/3) or /dev/ path\n";
  return false;
}

std::string Pad(std::string text, std::size_t width) {
  // By the columns the text takes, not its bytes: an accented or CJK name keeps its row straight.
  const std::size_t shown = DisplayWidth(text);
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

bool IsFieldValue(const std::string& key, const std::string& value) {
  const auto range = FormFieldRange(key);
  // At most ten digits reach std::stoll, so it cannot overflow: 9999999999 fits in 64 bits. Signs,
  // spaces and decimal points are refused here; leading zeros pass, so "007" is 7.
  if (!range || value.empty() || value.size() > 10 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const auto number = std::stoll(value);
  return number >= range->min && number <= range->max;
}

int ParseSets(const std::vector<std::string>& sets,
              std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& set : sets) {
    const auto eq = set.find('=');
    // Only the first '=' splits: "filter=1=2" gives the value "1=2", which IsFieldValue refuses.
    // Without any '=' the whole text becomes the key, hence the npos test below even for a known
    // key.
    const std::string key = set.substr(0, eq);
    if (eq == std::string::npos || !FormFieldRange(key)) {
      std::cerr << "quellmark-cli: --set takes KEY=VALUE with KEY one of baudrate, proto, "
                   "sound_wave_speed, sound_wave_speed_55, addressOfProto16, tank_height, "
                   "filter, DeviceId (got \""
                << set << "\")\n";
      return kExitUsage;
    }
    const std::string value = set.substr(eq + 1);
    if (!IsFieldValue(key, value)) {
      const auto range = *FormFieldRange(key);
      std::cerr << "quellmark-cli: --set " << key << " takes a whole number from " << range.min
                << " to " << range.max << " (got \"" << value << "\")\n";
      return kExitUsage;
    }
    // A key given twice is added twice, in the order typed.
    changes.emplace_back(key, value);
  }
  return 0;
}

bool PrepareFolderForJobs(Folder& folder, const char* what, bool moved_here) {
  if (!folder.settings_problem().empty()) {
    std::cerr << "quellmark-cli: " << folder.settings_problem()
              << "; it is left as it is, and no job runs until it is mended\n";
    return false;
  }
  // The command line asks no question: the operator's word is --moved-here.
  folder.PrepareJobs([moved_here](const std::string&) { return moved_here; });
  TellSent(folder, folder.sent_at_start());
  if (!folder.counter_problem().empty()) {
    std::cerr << "quellmark-cli: " << folder.counter_problem() << "; no " << what
              << " runs here meanwhile\n";
    return false;
  }
  // Notes come before the problem check, so the operator reads them even when the folder is then
  // refused.
  for (const auto& note : folder.notes()) std::cerr << "quellmark-cli: " << note << "\n";
  if (!folder.problem().empty()) {
    std::cerr << "quellmark-cli: " << folder.problem() << "\n";
    return false;
  }
  return true;
}

void TellSent(Folder& folder, const SendResult& sent) {
  if (!folder.line()) return;
  // Rows set aside are told even when the send itself had no error.
  if (sent.set_aside > 0) {
    std::cerr << "quellmark-cli: " << sent.set_aside
              << " refused by the line's database for good, kept here (line status)\n";
  }
  if (sent.error.empty()) return;
  std::int64_t rows = 0;
  std::int64_t gaps = 0;
  folder.record().CountWaiting(rows, gaps);
  // The line's failure in the operator's words (the driver's names the server and its port); the
  // folder's own record's as it is.
  const std::string why = sent.line_failed ? folder.line()->FailureWords() : sent.error;
  std::cerr << "quellmark-cli: " << why << "; " << rows << " rows and " << gaps
            << " gaps wait here and are sent when the line's database can be reached\n";
}

void SendToLine(Folder& folder) {
  if (folder.line()) TellSent(folder, folder.SendToLine(true));
}

void CloseLine(Folder& folder) {
  // The send comes first, while the folder's work is still open; End runs whether or not it
  // succeeded.
  SendToLine(folder);
  folder.End();
}

}  // namespace quellmark
