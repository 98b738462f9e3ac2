// Checks shared by the fuzz targets: what every answer of the engine and the bridge promises.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/format.h"
#include "json_text.h"

namespace tarnwell::fuzz {

// Aborts (a finding for the fuzzer) when `v` holds a number that is NaN or infinite.
inline void require_finite(const json& v) {
  switch (v.type()) {
    case json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) {
        std::fprintf(stderr, "non-finite number in a record\n");
        std::abort();
      }
      break;
    case json::value_t::object:
    case json::value_t::array:
      for (const auto& item : v) require_finite(item);
      break;
    default:
      break;
  }
}

// Aborts when a state record's text is not one JSON value: what the window reads back and the
// console sends. Checked without building the json: a record's text cannot hold a non-finite
// number (the writer gives NaN as 0.0 and an infinity as the largest double of its sign, and json
// values in it are dumped, which writes them as null), so reading it back would check nothing more.
inline void require_record_text(std::string_view text) {
  static JsonText reader;
  if (!reader.read(text)) {
    std::fprintf(stderr, "a state record is not valid JSON: %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
}

}  // namespace tarnwell::fuzz
