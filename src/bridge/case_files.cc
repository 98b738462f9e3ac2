#include "bridge/case_files.h"

#include <sys/stat.h>
#include <time.h>

#include <map>
#include <optional>
#include <string>

#include "engine/thread_annotations.h"

namespace tarnwell {

namespace {

// What a file was when it was read: a file edited in place, or replaced by another, differs in
// at least one of these.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return Stamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// A read kept: what the loader read, or the reason the file could not be read.
struct Kept {
  Stamp stamp;
  std::shared_ptr<const CaseFile> doc;
  std::string problem;
};

// What `read` gives, or the words of what it threw: the bridge reports a refusal by its words.
template <class T, class Read>
Checked<T> checked(Read read) {
  try {
    return Checked<T>(read());
  } catch (const std::exception& e) {
    return Checked<T>::failed(e.what());
  }
}

// Throws ScenarioError when the file is not JSON.
std::shared_ptr<const CaseFile> read_now(const std::filesystem::path& path) {
  const json doc = read_json_file(path);
  auto file = std::make_shared<CaseFile>();
  file->row = checked<CaseRow>([&] { return read_case_row(doc, path.filename().string()); });
  file->scenario = checked<Scenario>([&] { return scenario_from_json(doc); });
  return file;
}

// A file's times are kept coarsely (to a clock tick of some milliseconds), so a file written
// twice within one tick at the same size would look unchanged. A read is kept only when the file
// was last modified longer ago than that, as git does for its index.
constexpr long long kSettledNs = 2'000'000'000;

bool settled(const Stamp& s) {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  long long now_ns = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  return now_ns - s.modified_ns >= kSettledNs;
}

// Files that are read at all number in the dozens (a folder of cases), so nothing is evicted.
Mutex g_lock;
std::map<std::string, Kept> g_kept GUARDED_BY(g_lock);

}  // namespace

std::shared_ptr<const CaseFile> read_case_file(const std::filesystem::path& path) {
  std::optional<Stamp> stamp = stamp_of(path);
  // A file that cannot be looked at is read as it is, so that its reason is read_json_file's own.
  if (!stamp) return read_now(path);
  std::string key = path.string();
  {
    MutexLock hold(g_lock);
    if (auto it = g_kept.find(key); it != g_kept.end() && it->second.stamp == *stamp) {
      if (it->second.doc) return it->second.doc;
      scenario_fail(it->second.problem);
    }
  }
  Kept kept{*stamp, nullptr, {}};
  try {
    kept.doc = read_now(path);
  } catch (const ScenarioError& e) {
    kept.problem = e.what();
  }
  // A file written again during the read may have been read half old: keep it only when its
  // stamp still holds afterwards.
  if (settled(*stamp) && stamp_of(path) == stamp) {
    MutexLock hold(g_lock);
    g_kept[key] = kept;
  }
  if (!kept.doc) scenario_fail(kept.problem);
  return kept.doc;
}

}  // namespace tarnwell
