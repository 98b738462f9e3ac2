// Checks shared by the fuzz targets: what every answer of the engine and the bridge promises.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/format.h"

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

}  // namespace tarnwell::fuzz
