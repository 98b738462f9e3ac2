// The resource folder of the bridge and console fuzz targets, and the check that no command
// reached a case outside its scenarios folder. TARNWELL_SCENARIOS names the shipped cases.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/format.h"

namespace tarnwell::fuzz {

// The title of the case planted outside the scenarios folder, where an escaping path would reach it.
inline constexpr const char* kOutsideTitle = "Outside the scenarios folder";

// A resource folder made once per process: the shipped cases, plus a case titled kOutsideTitle
// beside the scenarios folder, beside the resource folder and in /tmp.
inline std::filesystem::path make_resources() {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("tarnwell_fuzz_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "res" / "scenarios");
  for (const auto& entry : fs::directory_iterator(TARNWELL_SCENARIOS)) {
    if (entry.path().extension() != ".json") continue;
    fs::path copy = root / "res" / "scenarios" / entry.path().filename();
    fs::copy_file(entry.path(), copy);
    // The copy keeps the original's time, so the bridge keeps its parse from the first input on:
    // a file modified within the last moments is read again at every use.
    fs::last_write_time(copy, fs::last_write_time(entry.path()));
  }
  json outside = {{"id", "outside"}, {"title", kOutsideTitle}, {"starting_patient", json::object()}};
  for (const fs::path& p : {root / "outside.json", root / "res" / "outside.json", fs::path("/tmp/outside.json")})
    std::ofstream(p) << outside.dump();
  return root / "res";
}

inline const std::filesystem::path& resources() {
  static const std::filesystem::path dir = make_resources();
  return dir;
}

// Aborts when `briefing` is the planted case's: a file outside the scenarios folder was loaded.
inline void require_inside(const json& briefing) {
  if (briefing.is_object() && briefing.value("title", json()) == kOutsideTitle) {
    std::fprintf(stderr, "a file outside the scenarios folder was loaded\n");
    std::abort();
  }
}

}  // namespace tarnwell::fuzz
