/*
 * Keeps the chart's numbers within bounds, derives sizes and mean pressure from them and writes
 * them as JSON. Disease drift changes fields in place through the pointers numeric_field hands out
 * and does not bound them; clamp is a separate call. write leaves its object open for more fields,
 * and to_dict closes it.
 */
#include "engine/patient.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace tarnwell {

namespace {
// Text and flag fields are here too, so is_field accepts names for which numeric_field gives null.
// Too few names for the array size would leave empty entries, and an empty name would then match.
constexpr std::array<std::string_view, 17> kFields = {
    "name", "age",   "weight_kg", "height_cm", "hr",    "sbp",          "dbp",     "spo2",  "rr",
    "etco2", "temp_c", "gcs",     "pain",      "k_meq", "glucose_mgdl", "on_vent", "notes"};

// Writes 45.0 as the integer 45 and sends 45.5 to the number writer. The 9e15 limit stays below
// 2^53, so the cast is exact.
void whole_or_number(RecordWriter& w, double x) {
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9e15) w.integer(static_cast<long long>(x));
  else w.number(x);
}
}  // namespace

// At 170 cm the excess over 60 inches is 6.93, giving about 65.9 kg for a male and 61.4 otherwise.
// Below five feet the excess is negative and lowers the result.
std::optional<double> PatientState::ibw_kg() const {
  constexpr double kCmPerInch = 2.54;
  const double over_five_feet = height_cm / kCmPerInch - 60;
  if (sex == "male") return 50 + 2.3 * over_five_feet;
  return 45.5 + 2.3 * over_five_feet;
}

double PatientState::map() const { return round_places(dbp + (sbp - dbp) / 3.0, 1); }

long long PatientState::weight_lb() const { return whole(weight_kg * 2.2046); }

std::string PatientState::height_in() const {
  double inches = height_cm / 2.54;
  long long feet = static_cast<long long>(std::floor(inches / 12.0));
  long long rest = whole(inches - static_cast<double>(feet) * 12.0);
  // Rounding can reach a full foot: 182.5 cm is 71.85 inches, so 5 feet and 11.85 rounds to 12,
  // which becomes 6'0".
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
  // A zero reading survives only while nothing is exhaled; without this exception it would be
  // raised to 10.
  if (!(no_exhaled_co2 && etco2 == 0)) hold(etco2, 10, 90);
  hold(temp_c, 28, 42);
  hold(gcs, 3, 15);
  gcs = std::nearbyint(gcs);
  if (pain) hold(*pain, 0.0, 10.0);
  hold(k_meq, 2.0, 10.0);
  hold(glucose_mgdl, 15.0, 700.0);
}

void PatientState::write(RecordWriter& w, bool rate, bool saturation) const {
  // An unreadable value keeps its key and gets null, so the keys are the same either way.
  auto shown = [&](std::string_view k, double x, bool read) {
    if (read) w.field(k, x);
    else w.field(k, nullptr);
  };
  w.begin_object();
  w.field("name", name);
  whole_or_number(w.key("age"), age);
  w.field("weight_kg", weight_kg);
  w.field("height_cm", height_cm);
  shown("hr", hr, rate);
  w.field("sbp", sbp);
  w.field("dbp", dbp);
  shown("spo2", spo2, saturation);
  w.field("rr", rr);
  w.field("etco2", etco2);
  w.field("temp_c", temp_c);
  whole_or_number(w.key("gcs"), gcs);
  if (pain) w.field("pain", *pain);
  else w.field("pain", nullptr);
  w.field("k_meq", k_meq);
  w.field("glucose_mgdl", glucose_mgdl);
  w.field("on_vent", on_vent);
  w.field("notes", notes);
  w.field("map", map());
  w.field("weight_lb", weight_lb());
  w.field("height_in", height_in());
}

json PatientState::to_dict() const {
  return written_json([&](RecordWriter& w) {
    write(w);
    w.end_object();
  });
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
  // The pointer leads into the optional and is valid only while the score exists.
  if (f == "pain") return pain ? &*pain : nullptr;
  if (f == "k_meq") return &k_meq;
  if (f == "glucose_mgdl") return &glucose_mgdl;
  return nullptr;
}

bool PatientState::is_field(std::string_view f) {
  return std::find(kFields.begin(), kFields.end(), f) != kFields.end();
}

void apply_disease_drift(PatientState& p, const json& drift, double dt) {
  for (auto it = drift.begin(); it != drift.end(); ++it) {
    const std::string& vital = it.key();
    if (vital == "sbp" || vital == "dbp" || vital == "hr" || vital == "map") continue;
    double* field = p.numeric_field(vital);
    // Unknown names, text fields, a missing pain score and values that are not numbers are
    // skipped.
    if (!field || !it.value().is_number()) continue;
    *field += it.value().get<double>() * dt;
  }
}

}  // namespace tarnwell
