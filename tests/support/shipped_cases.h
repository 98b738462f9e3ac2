// The source tree's shipped cases, for tests that run every one of them (TARNWELL_SOURCE_DIR is
// defined by the test target).
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tarnwell::testing {

inline const std::filesystem::path kSourceDir = TARNWELL_SOURCE_DIR;

// Every case file of resources/scenarios, sorted by name.
inline std::vector<std::filesystem::path> shipped_cases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir / "resources" / "scenarios"))
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tarnwell::testing
