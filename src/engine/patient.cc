#include "engine/patient.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace tarnwell {

namespace {
constexpr std::array<std::string_view, 17> kFields = {
    "name", "age",   "weight_kg", "height_cm", "hr",    "sbp",          "dbp",     "spo2",  "rr",
    "etco2", "temp_c", "gcs",     "pain",      "k_meq", "glucose_mgdl", "on_vent", "notes"};

json whole_or_number(double x) {
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9e15) return static_cast<long long>(x);
  return json_number(x);
}
}  // namespace

double PatientState::map() const { return round_places(dbp + (sbp - dbp) / 3.0, 1); }

long long PatientState::weight_lb() const { return whole(weight_kg * 2.2046); }

std::string PatientState::height_in() const {
  double inches = height_cm / 2.54;
  long long feet = static_cast<long long>(std::floor(inches / 12.0));
  long long rest = whole(inches - static_cast<double>(feet) * 12.0);
  if (rest >= 12) {
    feet += 1;
    rest = 0;
  }
  return fmt::format("{}'{}\"", feet, rest);
}

void PatientState::clamp() {
  auto hold = [](double& v, double lo, double hi) { v = std::clamp(v, lo, hi); };
  hold(hr, 20, 220);
  hold(sbp, 40, 260);
  hold(dbp, 20, 180);
  hold(spo2, 50, 100);
  hold(rr, 0, 60);
  hold(etco2, 10, 90);
  hold(temp_c, 28, 42);
  hold(gcs, 3, 15);
  gcs = std::nearbyint(gcs);
  if (pain) hold(*pain, 0.0, 10.0);
  hold(k_meq, 2.0, 10.0);
  hold(glucose_mgdl, 15.0, 700.0);
}

json PatientState::to_dict() const {
  json d = json::object();
  d["name"] = name;
  d["age"] = whole_or_number(age);
  d["weight_kg"] = json_number(weight_kg);
  d["height_cm"] = json_number(height_cm);
  d["hr"] = json_number(hr);
  d["sbp"] = json_number(sbp);
  d["dbp"] = json_number(dbp);
  d["spo2"] = json_number(spo2);
  d["rr"] = json_number(rr);
  d["etco2"] = json_number(etco2);
  d["temp_c"] = json_number(temp_c);
  d["gcs"] = whole_or_number(gcs);
  d["pain"] = pain ? json_number(*pain) : json(nullptr);
  d["k_meq"] = json_number(k_meq);
  d["glucose_mgdl"] = json_number(glucose_mgdl);
  d["on_vent"] = on_vent;
  d["notes"] = notes;
  d["map"] = json_number(map());
  d["weight_lb"] = weight_lb();
  d["height_in"] = height_in();
  return d;
}

double* PatientState::numeric_field(std::string_view f) {
  if (f == "age") return &age;
  if (f == "weight_kg") return &weight_kg;
  if (f == "height_cm") return &height_cm;
  if (f == "hr") return &hr;
  if (f == "sbp") return &sbp;
  if (f == "dbp") return &dbp;
  if (f == "spo2") return &spo2;
  if (f == "rr") return &rr;
  if (f == "etco2") return &etco2;
  if (f == "temp_c") return &temp_c;
  if (f == "gcs") return &gcs;
  if (f == "pain") return pain ? &*pain : nullptr;
  if (f == "k_meq") return &k_meq;
  if (f == "glucose_mgdl") return &glucose_mgdl;
  return nullptr;
}

bool PatientState::is_field(std::string_view f) {
  return std::find(kFields.begin(), kFields.end(), f) != kFields.end();
}

}  // namespace tarnwell
