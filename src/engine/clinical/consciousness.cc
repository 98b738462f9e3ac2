// The clinical layer's brain and pain: the GCS that low glucose, the brain's blood supply and a
// lasting insult lower, awareness under a paralytic, and the pain that ongoing ischaemia builds.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clinical/clinical_model.h"
#include "engine/labs.h"
#include "engine/pharmacology.h"
#include "engine/sedation.h"

namespace tarnwell {

using namespace sedation_model;

void ClinicalModel::aim_gcs(TickEngine& e, const PatientState& p, double dt, double& target, double& blend) const {
  // Low glucose and the brain's blood supply have their own terms, and the brain goes under
  // within a circulation time (an induction dose peaks at about a minute); waking still follows
  // the drug's fall.
  target += e._glucose_gcs_offset(p) + e._cerebral_gcs_offset(p);
  if (TickEngine::_insult_recovering(p))
    e.sedation.brain_insult *= std::exp(-std::numbers::ln2 * dt / kInsultHalfLifeMin);
  target -= e.sedation.brain_insult;
  if (target < p.gcs) blend = std::min(1.0, kClinicalGcsFallPerMin * dt);
}

void ClinicalModel::aim_pain(TickEngine& e, const std::vector<TickEngine::Effect>& on_board, double drop, double dt,
                             double& target) const {
  SedationAndEffects& sedation = e.sedation;
  sedation.ischemic_pain = std::clamp(sedation.ischemic_pain + e._ischemic_pain_per_min(on_board) * dt,
                                      -*sedation.pain_baseline, kIschemicPainMax);
  target = std::clamp(*sedation.pain_baseline + sedation.ischemic_pain - drop, 0.0, kPainMax);
}

void ClinicalModel::after_sedation(TickEngine& e, const PatientState& p,
                                   const std::vector<TickEngine::Effect>& on_board) const {
  e._note_awareness(p, TickEngine::_paralysis_of(on_board));
}

double ClinicalModel::neb_k_per_min() const { return labs_model::kClinicalNebKPerMin; }

// ---- A lasting brain insult, awareness and pain ----

bool TickEngine::_insult_recovering(const PatientState& p) { return p.map() >= kInsultRecoveryMap; }

double TickEngine::_nitrate_share(const std::vector<Effect>& on_board) {
  double share = 0;
  for (const Effect& e : on_board)
    if (e.drug == "Nitroglycerin") share = std::max(share, saturate(e.level, e.entry->analgesia.ec50 == 0 ? kCurveEc50Default : e.entry->analgesia.ec50));
  return share;
}

double TickEngine::_ischemic_pain_per_min(const std::vector<Effect>& on_board) const {
  const double rate = sedation.ischemic_pain_per_min;
  return rate > 0 ? rate * (1 - _nitrate_share(on_board)) : rate;
}

void TickEngine::_add_brain_insult(double gcs_delta) {
  if (gcs_delta < 0) sedation.brain_insult = std::min(kInsultMax, sedation.brain_insult - gcs_delta);
}

namespace {

// The GCS that judges awareness: a dissociative drug (ketamine) leaves a higher GCS than its
// anaesthetic depth, so its share counts twice.
template <class Effects>
double awareness_gcs(double gcs, const Effects& on_board) {
  for (const auto& e : on_board)
    if (e.drug == "Ketamine") gcs += e.entry->effect_gcs * e.level;
  return gcs;
}

}  // namespace

bool TickEngine::_aware_under_paralysis(const PatientState& p, double paralysis) {
  return paralysis >= kApneicParalysis && p.gcs >= kAwareGcs;
}

void TickEngine::_note_awareness(const PatientState& p, double paralysis) {
  PatientState judged = p;
  judged.gcs = awareness_gcs(p.gcs, _each_effect());
  const bool aware = _aware_under_paralysis(judged, paralysis);
  if (aware && !sedation._aware_logged)
    _instructor_log(fmt::format(
        "[t+{}m] Awake under paralysis — GCS {} behind the paralytic. Only the tachycardia and "
        "hypertension show it. Expect sedation now.",
        _minute_m(), fmt_whole(p.gcs)), LogCode::aware_under_paralysis, {{"gcs", json_whole(p.gcs)}});
  sedation._aware_logged = aware;
}

std::pair<double, double> TickEngine::_awareness_shares(const PatientState& p, double paralysis) const {
  double map = 0, hr = 0;
  const double gcs = awareness_gcs(p.gcs, _each_effect());
  PatientState judged = p;
  judged.gcs = gcs;
  if (_aware_under_paralysis(judged, paralysis)) {
    const double above = gcs - kAwareGcs + 1;
    hr += std::min(kAwareHrMax, above * kAwareHrPerGcs);
    map += std::min(kAwareMapMax, above * kAwareMapPerGcs);
  }
  return {map, hr};
}

}  // namespace tarnwell
