#include "bridge/case_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/scenario.h"
#include "../support/resource_dir.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

class CaseFilesTest : public ::testing::Test {
 protected:
  fs::path path() const { return res.root() / "scenarios" / "case.json"; }
  // Writes the file and dates it an hour back, as a case nobody is editing.
  void write_settled(const std::string& text) {
    res.write("case.json", text);
    fs::last_write_time(path(), kLongAgo);
  }
  testing::TempResources res;
  const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(CaseFilesTest, AFileLeftAloneIsReadOnceAndAnEditIsSeenEvenWithItsOldDate) {
  write_settled(R"({"title":"A"})");
  auto first = read_case_file(path());
  EXPECT_EQ(first->row.get().title, "A");
  EXPECT_EQ(first->scenario.fault().value_or("(loaded)"), "id is missing");  // listed all the same
  EXPECT_EQ(read_case_file(path()), first);  // kept

  // An edit that keeps the old modification time is seen all the same.
  write_settled(R"({"title":"Bee"})");
  EXPECT_EQ(read_case_file(path())->row.get().title, "Bee");
}

TEST_F(CaseFilesTest, AFileBeingWrittenIsReadAgainEachTime) {
  res.write("case.json", std::string(R"({"title":"A"})"));
  auto first = read_case_file(path());
  EXPECT_NE(read_case_file(path()), first);
  res.write("case.json", std::string(R"({"title":"B"})"));
  EXPECT_EQ(read_case_file(path())->row.get().title, "B");
}

TEST_F(CaseFilesTest, AFileThatIsNotJsonFailsAsTheLoaderSaysUntilItIsMended) {
  write_settled("{\"title\":");
  for (int i = 0; i < 2; ++i) {  // kept failures fail alike
    try {
      read_case_file(path());
      ADD_FAILURE() << "no error";
    } catch (const ScenarioError& e) {
      EXPECT_STREQ(e.what(), "the JSON ends too early (line 1, column 10)");
    }
  }
  write_settled(R"({"title":"A"})");
  EXPECT_EQ(read_case_file(path())->row.get().title, "A");
  EXPECT_THROW(read_case_file(res.root() / "scenarios" / "missing.json"), ScenarioError);
}

}  // namespace
}  // namespace tarnwell
