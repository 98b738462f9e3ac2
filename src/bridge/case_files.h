// The case files as the bridge reads them: each file is read and parsed once and kept while it
// stays as it was (same size, same modification time), so the case list, a load and the
// objectives read a folder of cases without parsing them again on every call. A file that
// changes, or one that is replaced, is read again at its next use.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/format.h"

namespace tarnwell {

// The parsed JSON of the case file at `path`. Throws ScenarioError with the same reason as
// read_json_file when the file cannot be read or is not JSON. Safe to call from any thread.
std::shared_ptr<const json> read_case_file(const std::filesystem::path& path);

}  // namespace tarnwell
