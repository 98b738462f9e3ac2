// The authors' guide lists the physiology and clock settings with their read modes and defaults:
// its tables must say what the key tables (and so the engine and the lint) do.
#include "engine/scenario_keys.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

// Cell text as the guide writes it; only the backticks around the key are gone by the time a row
// is stored.
struct DocRow {
  std::string key;
  std::string mode;
  std::string dflt;
};

// The rows of the table that follows the heading `## `section``, in order.
std::vector<DocRow> doc_table(const std::string& section) {
  std::ifstream in(std::string(TARNWELL_SOURCE_DIR) + "/docs/scenarios.md");
  std::vector<DocRow> rows;
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    // Needs the space after the two signs, so a deeper heading such as "### " neither ends the
    // section nor opens one.
    if (line.rfind("## ", 0) == 0) {
      if (in_section) break;
      in_section = line == "## `" + section + "`";
      continue;
    }
    // Only a row whose first cell opens with a backtick counts, which passes over column titles
    // and the line of dashes.
    if (!in_section || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    // Without its leading bar, "| `a` | m | 5 |" splits into three cells; nothing follows the last
    // bar, so no empty fourth one appears.
    std::stringstream cells_in(line.substr(1));
    std::string cell;
    while (std::getline(cells_in, cell, '|')) {
      size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      // A blank cell has no first character to start from, and substr at npos would throw.
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    if (cells.size() < 3) continue;
    rows.push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2]});
  }
  return rows;
}

std::string mode_words(ReadMode mode) {
  switch (mode) {
    case ReadMode::kObject: return "object of vital → number";
    case ReadMode::kNumberAbsentDefault: return "number, absent → default";
    case ReadMode::kNumberEmptyDefault: return "number, empty → default";
    case ReadMode::kNumberOrNull: return "number or null";
    case ReadMode::kTruthiness: return "truthiness";
  }
  return "";
}

// The default as the guide writes it.
bool default_matches(const SettingKey& key, std::string text) {
  // Takes off bold marks: "**30**" has 6 characters, so the 2 from position 2 remain, "30".
  if (text.size() > 4 && text.rfind("**", 0) == 0) text = text.substr(2, text.size() - 4);
  switch (key.mode) {
    case ReadMode::kObject: return text == "{}";
    case ReadMode::kNumberOrNull: return text == "null";
    case ReadMode::kTruthiness: return text == (key.default_value != 0 ? "true" : "false");
    // The comparison is exact. Text that does not begin with a number makes stod throw, which
    // fails the test.
    default: return std::stod(text) == key.default_value;
  }
}

template <size_t N>
void expect_documented(const std::string& section, const std::array<SettingKey, N>& table) {
  const std::vector<DocRow> rows = doc_table(section);
  // Stops before rows[i] can run past the end; a guide that cannot be opened gives no rows and
  // fails here too. Only this function is left, so the caller still checks its next table.
  ASSERT_EQ(rows.size(), N) << section;
  // Rows are matched by position, so the guide must keep the order of the key table.
  for (size_t i = 0; i < N; ++i) {
    const SettingKey& key = table[i];
    EXPECT_EQ(rows[i].key, key.name) << section << " row " << i;
    EXPECT_EQ(rows[i].mode, mode_words(key.mode)) << key.name;
    EXPECT_TRUE(default_matches(key, rows[i].dflt)) << key.name << ": the guide says " << rows[i].dflt;
  }
}

TEST(ScenarioKeys, TheAuthorsGuideListsEverySettingWithItsModeAndDefault) {
  expect_documented("physiology", PHYSIOLOGY_KEYS);
  expect_documented("clock", CLOCK_KEYS);
}

}  // namespace
}  // namespace tarnwell
