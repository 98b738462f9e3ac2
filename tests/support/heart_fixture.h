// Small cases for the heart's tests (rhythm, pacer, shocks): a patient at 80/min, 120/70, GCS 15,
// in a rhythm the 12-lead names, and what the record shows of the therapy and the vitals.
#pragma once

#include <memory>

#include "engine/tick_engine.h"
#include "engine_fixture.h"

namespace tarnwell::testing {

// An automatic case with care assumed. The heart-rate target is the untreated set-point (no drug,
// normal glucose and, unless a case says otherwise, no potassium penalty).
inline std::shared_ptr<TickEngine> started(const json& patient, const json& physiology = json::object(),
                                           const char* rhythm = "Sinus rhythm", bool clinical_layer = false) {
  json p = {{"hr", 80}, {"sbp", 120}, {"dbp", 70}, {"gcs", 15}};
  for (auto it = patient.begin(); it != patient.end(); ++it) p[it.key()] = it.value();
  json scenario = {{"starting_patient", p}, {"physiology", physiology}, {"ecg_12lead", {{"rhythm", rhythm}}}};
  if (clinical_layer) scenario["clinical_layer"] = true;
  auto e = make_engine(scenario);
  e->start();
  return e;
}

inline json therapy(const std::shared_ptr<TickEngine>& e) { return e->state_snapshot()["therapy"]; }
inline double vital(const std::shared_ptr<TickEngine>& e, const char* key) {
  return e->state_snapshot()["patient"][key].get<double>();
}

}  // namespace tarnwell::testing
