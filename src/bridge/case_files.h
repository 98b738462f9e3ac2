// The case files as the bridge reads them: each file is read once by the loader and what it read
// is kept while the file stays as it was (same size, same modification time), so the case list
// and a load read a folder of cases without reading them again on every call. A file that
// changes, or one that is replaced, is read again at its next use.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/scenario.h"

namespace tarnwell {

// A case file as the loader read it: its row in the case list and its scenario, each with the
// reason (the loader's words) it cannot be had. A file the loader refuses may still be listed.
struct CaseFile {
  Checked<CaseRow> row;
  Checked<Scenario> scenario;
};

// The case file at `path`, read by the loader. Throws ScenarioError with the same reason as
// read_json_file when the file cannot be read or is not JSON. Safe to call from any thread.
std::shared_ptr<const CaseFile> read_case_file(const std::filesystem::path& path);

}  // namespace tarnwell
