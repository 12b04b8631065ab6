// The line's database in quellmark-cli: set up for run and bench, `line status`, and what waits
// to be sent.
#include <iostream>

#include "cli/Commands.h"
#include "record/Station.h"

namespace quellmark {

bool OpenLine(DeviceSettings& settings, const ProductionRecord& record, BenchLine& line) {
  line.settings = ReadLineSettings(settings.file());
  if (!line.settings.error.empty()) {
    std::cerr << "quellmark-cli: " << line.settings.error << "\n";
    return false;
  }
  if (!line.settings.configured()) return true;
  line.seed = settings.DeviceId;
  line.db = std::make_unique<LineDatabase>(line.settings.connection);
  if (settings.IdProgrammingEnabled()) {
    line.ids = std::make_unique<LineIdentifiers>(record, *line.db, StationName(),
                                                 line.settings.block, line.seed);
    if (const auto error = line.ids->Begin(); !error.empty()) {
      std::cerr << "quellmark-cli: the line's identifiers of this folder: " << error << "\n";
      return false;
    }
  }
  return true;
}

void SendToLine(BenchLine& line, const ProductionRecord& record) {
  if (!line.db) return;
  const SendResult sent = SendWaiting(record, *line.db, line.seed);
  if (sent.error.empty()) return;
  std::int64_t rows = 0;
  std::int64_t gaps = 0;
  record.CountWaiting(rows, gaps);
  std::cerr << "quellmark-cli: " << sent.error << "; " << rows << " rows and " << gaps
            << " gaps wait here and are sent when the line's database can be reached\n";
}

void CloseLine(BenchLine& line, const ProductionRecord& record) {
  SendToLine(line, record);
  if (line.ids) line.ids->End();
}

int LineStatus() {
  const LineSettings settings = ReadLineSettings(kSettingsFileName);
  if (!settings.error.empty()) {
    std::cerr << "quellmark-cli: " << settings.error << "\n";
    return kExitFailure;
  }
  if (!settings.configured()) {
    std::cout << "no line: " << kSettingsFileName << " names no line database ([Line] dsn)\n";
    return kExitFailure;
  }
  std::cout << "line database: " << settings.connection << "\n";
  LineDatabase db(settings.connection);
  std::string error = db.Connect(std::nullopt);
  std::int64_t next = -1;
  if (error.empty()) error = db.NextIdentifier(next);
  if (error.empty()) {
    std::cout << "connection: ok\nschema version: " << db.schema_version()
              << "\nnext DeviceId on the line: " << next << "\n";
  } else {
    std::cout << "connection: " << error << "\n";
  }
  const ProductionRecord record;
  LineBlock block;
  std::int64_t rows = 0;
  std::int64_t gaps = 0;
  if (std::filesystem::exists(record.file())) {
    record.LoadBlock(block);
    record.CountWaiting(rows, gaps);
  }
  std::cout << "identifier block: " << settings.block << " at a time; ";
  if (block.empty()) {
    std::cout << "none left here\n";
  } else {
    std::cout << block.first << ".." << block.last << ", next " << block.next << " ("
              << block.left() << " left)" << (block.in_use ? ", in use" : "") << "\n";
  }
  std::cout << "waiting to be sent: " << rows << " rows, " << gaps << " gaps\n";
  return error.empty() ? 0 : kExitFailure;
}

}  // namespace quellmark
