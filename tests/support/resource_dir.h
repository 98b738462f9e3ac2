// A throw-away resource folder with scenario files written by the test.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/format.h"

namespace tarnwell::testing {

class TempResources {
 public:
  TempResources() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter separates folders within
    // one program.
    root_ = std::filesystem::temp_directory_path() /
            ("tarnwell_res_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids get reused, so a folder left by a killed run could otherwise leak old scenarios
    // into this test.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "scenarios");
  }
  ~TempResources() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the program.
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is flushed before write
    // returns.
    std::ofstream(root_ / "scenarios" / name, std::ios::binary) << text;
  }
  void write(const std::string& name, const json& doc) const { write(name, doc.dump(2)); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace tarnwell::testing
