// The identifier invariant, checked against what simulated boards received: no identifier went
// to two boards, and every one a board holds has exactly one settled entry in the folder's ledger
// (programmed, or a gap that says why), none left half-way.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "record/ProductionRecord.h"

namespace quellmark::test {

struct InvariantReport {
  int identifiers = 0;  // identifiers the boards received, each checked
};

// `boards`: per board, the identifiers it acknowledged (several times for a re-sent one).
inline InvariantReport CheckIdentifierInvariant(const ProductionRecord& record,
                                                const std::vector<std::vector<int>>& boards) {
  InvariantReport report;
  std::map<int, int> board_of;
  for (std::size_t b = 0; b < boards.size(); ++b) {
    for (const int id : std::set<int>(boards[b].begin(), boards[b].end())) {
      const auto [it, fresh] = board_of.emplace(id, static_cast<int>(b));
      EXPECT_TRUE(fresh) << "DeviceId " << id << " reached boards " << it->second << " and " << b;
    }
  }
  RecordTable ledger;
  EXPECT_EQ(record.ReadLedger(ledger), "");
  std::map<int, int> settled;
  std::map<int, int> programmed;
  for (std::size_t r = 0; r < ledger.rows.size(); ++r) {
    const int id = std::stoi(ledger.Get(r, "device_id").value_or("-1"));
    const std::string state = ledger.Get(r, "state").value_or("");
    EXPECT_TRUE(state == kIdProgrammed || state == kIdGap || state == kLedgerReturned)
        << "DeviceId " << id << " left " << state;
    if (state == kIdGap) {
      EXPECT_FALSE(ledger.Get(r, "reason").value_or("").empty()) << "a gap says why: " << id;
    }
    // Never sent, so the next job may take it again (and its own entry counts).
    if (state == kLedgerReturned) continue;
    if (ledger.Get(r, "repeat_of")) continue;
    ++settled[id];
    if (state == kIdProgrammed) ++programmed[id];
  }
  for (const auto& [id, board] : board_of) {
    ++report.identifiers;
    EXPECT_EQ(settled[id], 1) << "DeviceId " << id << " (board " << board
                              << ") has no single entry in the ledger";
  }
  for (const auto& [id, count] : programmed) {
    EXPECT_EQ(board_of.count(id), 1u) << "DeviceId " << id << " is programmed, yet no board has it";
  }
  // A row says programmed only for an identifier a board holds, and once.
  RecordTable rows;
  EXPECT_EQ(record.Read({}, rows), "");
  std::map<int, int> programmed_rows;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (rows.Get(r, "device_id_state") != std::optional<std::string>(kIdProgrammed)) continue;
    if (!rows.Get(r, "id_note").value_or("").empty()) continue;  // a repeat
    const int id = std::stoi(*rows.Get(r, "device_id"));
    EXPECT_EQ(++programmed_rows[id], 1) << "two programmed rows for DeviceId " << id;
    EXPECT_EQ(board_of.count(id), 1u) << "a programmed row for DeviceId " << id << " no board has";
  }
  return report;
}

}  // namespace quellmark::test
