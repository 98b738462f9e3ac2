// The source tree's shipped cases, for tests that run every one of them (TARNWELL_SOURCE_DIR is
// defined by the test target).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "engine/format.h"
#include "engine/scenario.h"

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

// A shipped case as the reference model runs it: the clinical layer switched off, and no drawn
// 12-lead (the tracing is the page's alone; the records stay as they were without it).
inline json reference_case(const std::filesystem::path& file) {
  json root = read_json_file(file);
  root.erase("clinical_layer");
  if (auto ecg = root.find("ecg_12lead"); ecg != root.end() && ecg->is_object()) ecg->erase("tracing");
  return root;
}

// A resource folder whose scenarios/ holds every shipped case with the clinical layer switched off,
// written once per test program under the system's temporary folder and removed at its exit.
inline std::filesystem::path reference_resource_dir() {
  namespace fs = std::filesystem;
  struct Folder {
    fs::path root = fs::temp_directory_path() / fmt::format("tarnwell-reference-{}", ::getpid());
    Folder() {
      fs::create_directories(root / "scenarios");
      for (const fs::path& file : shipped_cases())
        std::ofstream(root / "scenarios" / file.filename(), std::ios::binary)
            << reference_case(file).dump(2, ' ', false, json::error_handler_t::strict);
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  };
  static const Folder folder;
  return folder.root;
}

}  // namespace tarnwell::testing
