// Oxygen devices, the room-air drill and the ventilation stage: SpO2, EtCO2 and breathing rate.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "engine/approach.h"
#include "engine/devices.h"
#include "engine/oxygenation.h"
#include "engine/scenario_keys.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace airway_model;

namespace {

const char* airway_name(OxygenationTerms::Airway a) {
  switch (a) {
    case OxygenationTerms::Airway::breathing: return "breathing";
    case OxygenationTerms::Airway::tube_vent_off: return "tube_vent_off";
    case OxygenationTerms::Airway::ventilator: return "ventilator";
  }
  return "breathing";
}

// The null pointer for no rule becomes a JSON null in _oxygenation_terms.
const char* rule_name(OxygenationTerms::Rule r) {
  switch (r) {
    case OxygenationTerms::Rule::none: return nullptr;
    case OxygenationTerms::Rule::paralysed_bagged: return "paralysed_bagged";
    case OxygenationTerms::Rule::paralysed_unbagged: return "paralysed_unbagged";
    case OxygenationTerms::Rule::sedated_bagged: return "sedated_bagged";
    case OxygenationTerms::Rule::sedated_unbagged: return "sedated_unbagged";
    case OxygenationTerms::Rule::clear: return "clear";
    case OxygenationTerms::Rule::partial: return "partial";
  }
  return nullptr;
}

// Keeps the key in the object with a null when the value does not apply, so the shape of the JSON
// stays the same in every airway state.
json optional_number(bool present, double x) { return present ? json_number(x) : json(nullptr); }

}  // namespace

// ---- The tube ----

const char* tube_name(Tube t) {
  switch (t) {
    case Tube::none: return "none";
    case Tube::placed: return "placed";
    case Tube::displaced: return "displaced";
    case Tube::obstructed: return "obstructed";
    case Tube::disconnected: return "disconnected";
  }
  return "none";
}

// Reads only the three faults: "none" and "placed" give nullopt, so tube_fault cannot put a tube
// in or take one out by name. The match is case-sensitive; tube_fault lower-cases the text first.
std::optional<Tube> tube_fault_of(std::string_view name) {
  if (name == "displaced") return Tube::displaced;
  if (name == "obstructed") return Tube::obstructed;
  if (name == "disconnected") return Tube::disconnected;
  return std::nullopt;
}

// The chance is full at or above kFirstPassFullSpo2, falls in a straight line for each point below
// it, and stops falling at kFirstPassChanceMin.
double first_pass_chance(double spo2) {
  const double below = std::max(0.0, kFirstPassFullSpo2 - spo2);
  return std::max(kFirstPassChanceMin, kFirstPassChance - below * kFirstPassLossPerSpo2);
}

// A ventilator that is switched on may still move no gas into the lungs. This asks for both, and
// it is what picks the ventilator branch in _oxygenation.
bool TickEngine::_vent_ventilates() const {
  if (!airway.vent.is_on()) return false;
  return _model.vent_reaches_lungs(*this);
}

void TickEngine::manage_airway(const json& action) {
  // The string check has to stay ahead of the model call: get<std::string>() in _manage_airway
  // throws on any other JSON type.
  _command([&]() LOCK_HELD_BY_CALLER { return _care_ok() && action.is_string() && _model.manage_airway(*this, action); });
}

// Returns true when the action was dealt with, which includes an intubation refused with a log
// line. False means the action did not apply, and then nothing was changed or logged.
bool TickEngine::_manage_airway(const json& action) {
  const std::string what = lower_ascii(action.get<std::string>());
  PatientState& p = patient;
  if (what == "suction") {
    if (airway.tube == Tube::obstructed) {
      airway.tube = Tube::placed;
      _log("Tube suctioned — the plug is out and gas moves again.", LogCode::tube_suctioned, {{"cleared", true}});
    } else if (airway.tube == Tube::placed) {
      _log("Tube suctioned — it was clear.", LogCode::tube_suctioned, {{"cleared", false}});
    } else {
      return false;
    }
    return true;
  }
  if (what == "reconnect") {
    if (airway.tube != Tube::disconnected) return false;
    airway.tube = Tube::placed;
    _log("Circuit reconnected to the tube.", LogCode::circuit_reconnected);
    return true;
  }
  if (what != "intubate") return false;
  // A disconnected tube is still in the trachea and needs only its circuit back, so it is refused
  // here like a placed one. Displaced and obstructed tubes go on to be replaced.
  if (airway.tube == Tube::placed || airway.tube == Tube::disconnected) {
    _log("Intubation — a tube is already in the trachea.", LogCode::intubation_refused, {{"reason", "tube_in"}});
    return true;
  }
  // The refusals come before the draw and the pass count, so a refused attempt uses up neither a
  // random number nor a pass.
  if (clock.sim_minute < airway.next_pass_minute) {
    _log("Intubation — not yet: bag and re-oxygenate after the failed pass.", LogCode::intubation_refused,
         {{"reason", "reoxygenate"}});
    return true;
  }
  // Either condition is enough to go ahead: paralysis at the apneic level, or a GCS no higher than
  // kIntubatableGcs. Only a patient who meets neither is refused.
  if (_paralysis_of(_each_effect()) < sedation_model::kApneicParalysis && p.gcs > kIntubatableGcs) {
    _log("Intubation — the patient is awake and fights the laryngoscope. Induce first.", LogCode::intubation_refused,
         {{"reason", "awake"}});
    return true;
  }
  // A displaced or blocked tube comes out before the new pass. One that went into the
  // oesophagus was a pass of this intubation, so the count goes on from it.
  if (airway.tube != Tube::none) {
    // After an unseen oesophageal tube on pass 1 the next attempt is pass 2. After a tube that was
    // in the trachea and then failed, the next attempt is pass 1 again.
    if (!airway.tube_oesophageal) airway.passes = 0;
    airway.tube = Tube::none;
    airway.tube_oesophageal = false;
  }
  // Taken before anything below lowers the saturation, so the logs quote the chance the draw was
  // really judged against.
  const double chance = first_pass_chance(p.spo2);
  const int pass = ++airway.passes;
  const long long m = _minute_m();
  // One draw decides the pass: into the trachea; into the oesophagus unseen (a share of the
  // misses); or a miss the laryngoscopist sees.
  const double draw = _draw();
  const bool trachea = draw < chance;
  // The second band starts where the first ends. With a chance of 0.8 and a share of 0.25, a draw
  // below 0.8 is the trachea, one from 0.8 up to 0.85 is the oesophagus, and one from 0.85 up is a
  // miss that is seen.
  if (trachea || draw < chance + (1 - chance) * kOesophagealShare) {
    airway.tube = trachea ? Tube::placed : Tube::displaced;
    // Each new tube starts unconfirmed, so _note_tube can report its first CO2 even if an earlier
    // tube was confirmed.
    airway.tube_confirmed = false;
    airway.tube_oesophageal = !trachea;
    // The local pass keeps the number for the log lines after the counter is cleared.
    if (trachea) airway.passes = 0;
    p.on_vent = true;
    // The crew's line and its parameters are the same for trachea and oesophagus. Only the
    // instructor log below tells them apart; a difference here would give the answer away.
    _log(fmt::format("Intubation — tube placed on pass {}. Confirm it with waveform capnography.", pass),
         LogCode::tube_placed, {{"pass", pass}});
    const json placed = {{"pass", pass},
                         {"in", trachea ? "trachea" : "oesophagus"},
                         {"chance_pct", json_whole(chance * 100)},
                         {"spo2", json_whole(p.spo2)}};
    if (trachea)
      _instructor_log(fmt::format("[t+{}m] Tube placed on pass {} (chance {} % at SpO2 {}).", m, pass,
                                  fmt_whole(chance * 100), fmt_whole(p.spo2)),
                      LogCode::tube_placed, placed);
    else
      _instructor_log(fmt::format("[t+{}m] Tube in the oesophagus on pass {}, unseen (chance {} % at SpO2 {}). "
                                  "No CO2 comes back: the crew should see it on the capnogram and pass again.",
                                  m, pass, fmt_whole(chance * 100), fmt_whole(p.spo2)),
                      LogCode::tube_placed, placed);
    return true;
  }
  // The pass is apnea: the saturation falls and the lungs keep their CO2.
  p.on_vent = false;
  p.spo2 -= kFailedPassSpo2Loss;
  // The CO2 goes to whichever store is live. With nothing exhaled the chart's EtCO2 stands at 0
  // and lung_co2 holds the real level, so adding to etco2 would show CO2 on a chest that breathes
  // none out.
  if (p.no_exhaled_co2) airway.lung_co2 = std::min(kLungCo2Max, airway.lung_co2 + kFailedPassCo2);
  else p.etco2 += kFailedPassCo2;
  airway.next_pass_minute = clock.sim_minute + kPassRecoveryMin;
  p.clamp();
  _log(fmt::format("Intubation — pass {} failed; SpO2 fell during the attempt. Bag and re-oxygenate before the next pass.",
                   pass),
       LogCode::intubation_failed, {{"pass", pass}});
  _instructor_log(fmt::format("[t+{}m] Intubation pass {} failed (chance {} % at SpO2 {}).", m, pass,
                              fmt_whole(chance * 100), fmt_whole(p.spo2 + kFailedPassSpo2Loss)),
                  LogCode::intubation_failed,
                  {{"pass", pass},
                   {"chance_pct", json_whole(chance * 100)},
                   {"spo2", json_whole(p.spo2 + kFailedPassSpo2Loss)}});
  return true;
}

void TickEngine::tube_fault(const json& kind) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok() || !kind.is_string()) return false;
    const auto fault = tube_fault_of(lower_ascii(kind.get<std::string>()));
    // The model has the say on whether the fault takes hold. If it declines, the command returns
    // false and the instructor log stays silent.
    if (!fault || !_model.fault_tube(*this, *fault)) return false;
    _instructor_log(fmt::format("[t+{}m] PROCTOR: tube {}.", _minute_m(), tube_name(*fault)), LogCode::tube_fault,
                    {{"fault", tube_name(*fault)}, {"by", "proctor"}});
    return true;
  });
}

// Only a placed tube can fail, so faults do not stack: a second one is refused until suction,
// reconnection or a new pass has put the tube back to placed.
bool TickEngine::_apply_tube_fault(Tube fault) {
  if (airway.tube != Tube::placed) return false;
  airway.tube = fault;
  // What the ventilator's alarms say; nothing sounds with the ventilator off.
  if (airway.vent.is_on()) {
    const json params = {{"fault", tube_name(fault)}};
    if (fault == Tube::displaced) _log("Ventilator alarm — low exhaled volume", LogCode::vent_alarm, params);
    else if (fault == Tube::obstructed) _log("Ventilator alarm — high peak pressure", LogCode::vent_alarm, params);
    else _log("Ventilator alarm — circuit disconnected", LogCode::vent_alarm, params);
  }
  return true;
}

// Speaks once for each tube, since tube_confirmed latches here and is cleared by the next
// placement. The test is written as !(etco2 > 0) so that a NaN also counts as no CO2.
void TickEngine::_note_tube(const PatientState& p) {
  if (airway.tube != Tube::placed || airway.tube_confirmed || p.no_exhaled_co2 || !(p.etco2 > 0)) return;
  airway.tube_confirmed = true;
  _log(fmt::format("Capnogram shows CO2 with every breath (EtCO2 {}) — tube confirmed in the trachea.", fmt_whole(p.etco2)),
       LogCode::tube_confirmed, {{"etco2", json_whole(p.etco2)}});
}

// Starts from the calculated pressures and returns them as they are when breaths reach the lungs.
// Otherwise it overwrites what the machine would read differently, by the state of the tube.
VentPressures TickEngine::_vent_measured() const {
  VentPressures m = _vent_pressures();
  if (_vent_ventilates()) return m;
  // The ventilator's own sensors, when no breath reaches the lung: none goes in and none comes
  // back. A blocked tube meets the pressure limit in the tube (the peak) while the lung behind
  // the plug keeps its PEEP (the plateau): a resistance, not a stiff lung. An open circuit (no
  // tube, or parted from it) meets no pressure; gas blown into the oesophagus meets little.
  const double peep = airway.vent.peep;
  m.auto_peep = 0;
  m.total_peep = peep;
  m.delivered_vt = 0;
  m.exhaled_vt = 0;
  m.minute_volume = 0;
  if (airway.tube == Tube::obstructed) {
    // The limit acts as a floor for the reading: a peak that was already higher is kept.
    m.peak = std::max(m.peak, kObstructedPeak);
    m.plateau = peep;
  } else if (airway.tube == Tube::displaced) {
    m.peak = m.plateau = peep + kDisplacedRise;
  } else {
    m.peak = m.plateau = 0;
  }
  // Must follow the branches above, which set the plateau. A blocked tube gives peep − peep = 0, a
  // displaced one gives kDisplacedRise, and an open circuit gives 0 − peep, which the max brings
  // up to 0.
  m.driving = std::max(0.0, m.plateau - m.total_peep);
  m.mean_airway = 0;
  return m;
}

// ---- Devices ----

json apnea_note_json(ApneaNote note) {
  // No note is JSON false and the others are strings, so a reader can test the field for truth
  // before reading its text.
  switch (note) {
    case ApneaNote::none: return false;
    case ApneaNote::bag: return "bag";
    case ApneaNote::bare: return "bare";
    case ApneaNote::sedation: return "sedation";
  }
  return false;
}

// An unknown device name counts as none and gives room air. The cannula climbs from room air with
// the flow up to a cap; the non-rebreather gains only from flow above kNrbBaseLpm, and less flow
// than that still gives its base; the bag ignores the flow.
double oxygen_fio2(std::string_view device, double lpm) {
  switch (find_oxygen_device(device).value_or(OxygenDevice::none)) {
    case OxygenDevice::nc: return std::min(kCannulaFio2Max, kRoomAirFio2 + lpm * kCannulaFio2PerLpm);
    case OxygenDevice::nrb:
      return std::min(kMaskFio2Max, kNrbFio2Base + std::max(0.0, lpm - kNrbBaseLpm) * kNrbFio2PerLpm);
    case OxygenDevice::bvm: return kMaskFio2Max;
    case OxygenDevice::none: break;
  }
  return kRoomAirFio2;
}

std::string_view oxygen_label(std::string_view device) {
  return oxygen_device_facts(find_oxygen_device(device).value_or(OxygenDevice::none)).log_name;
}

double TickEngine::_oxygen_fio2() const { return oxygen_fio2(airway.o2_device, airway.o2_lpm); }

// Takes a partial change: a key that is absent leaves the device or flow as it was. Anything but
// an object is treated as an empty change, which still runs the flow corrections and writes the
// log line.
void TickEngine::set_oxygen(const json& changes) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    const json ch = changes.is_object() ? changes : json::object();
    std::string device = airway.o2_device;
    if (auto it = ch.find("device"); it != ch.end())
      device = truthy(*it) ? lower_ascii(json_text(*it)) : "none";
    const OxygenDevice chosen = find_oxygen_device(device).value_or(OxygenDevice::none);
    // The enum value is the index into the name table, so the two must keep the same order.
    // Storing the table's name also turns an unknown device into that of none.
    airway.o2_device = OXYGEN_DEVICES[static_cast<size_t>(chosen)];
    if (auto it = ch.find("lpm"); it != ch.end())
      if (auto x = parse_number(*it)) airway.o2_lpm = std::clamp(*x, 0.0, kMaxLpm);
    // Runs after the flow is read, so that device and flow agree whatever was sent: turning oxygen
    // off zeroes a flow given in the same change, and a mask or bag left with a cannula's low flow
    // jumps to kMaskDefaultLpm.
    if (chosen == OxygenDevice::none) airway.o2_lpm = 0.0;
    else if (chosen == OxygenDevice::nc && airway.o2_lpm <= 0) airway.o2_lpm = kCannulaDefaultLpm;
    else if (chosen != OxygenDevice::nc && airway.o2_lpm < kMaskMinLpm) airway.o2_lpm = kMaskDefaultLpm;
    const json params = {{"device", airway.o2_device}, {"lpm", airway.o2_lpm}};
    if (chosen == OxygenDevice::none) _log("Oxygen off", LogCode::oxygen_set, params);
    else
      _log(fmt::format("Oxygen — {} at {} L/min", oxygen_label(airway.o2_device), fmt_compact(airway.o2_lpm)),
           LogCode::oxygen_set, params);
    return true;
  });
}

// ---- The room-air drill ----

double TickEngine::_spo2_drop() const {
  // No drill means no drop. With a case value of 97 and a drill at 85 the drop is 12; a drill
  // above the case value gives 0, never a gain.
  if (!airway.student_spo2) return 0.0;
  return std::max(0.0, airway.spo2_target.value_or(kDrillRestDefault) - *airway.student_spo2);
}

void TickEngine::set_room_air_spo2(const json& value) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!airway.allow_spo2_drop || !_care_ok()) return false;
    auto parsed = parse_number(value);
    if (!parsed) return false;
    const double target = std::clamp(*parsed, kDrillMin, kDrillMax);
    const double rest = airway.spo2_target.value_or(kDrillRestDefault);
    double shown;
    // A value close to the resting one, or above it, ends the drill instead of setting it.
    // Clearing the optional matters, because _oxygenation then goes back to the case's own base.
    if (target >= rest - kDrillRestoreMargin) {
      airway.student_spo2.reset();
      shown = rest;
      _log("Room-air saturation restored.", LogCode::room_air_set, {{"restored", true}, {"spo2", json_whole(shown)}});
    } else {
      airway.student_spo2 = target;
      shown = target;
      _log(fmt::format("Room-air saturation set to {}. Oxygen or the ventilator can raise it.", fmt_whole(shown)),
           LogCode::room_air_set, {{"restored", false}, {"spo2", json_whole(shown)}});
    }
    // Comes after student_spo2 is set or cleared, since the snap reads it for the ventilator's
    // drop.
    _snap_spo2(shown, rest);
    patient.clamp();
    return true;
  });
}

// Moves the saturation at once, where the ventilation stage would approach it over time. With a
// tube in and the ventilator off it changes nothing.
void TickEngine::_snap_spo2(double shown, double rest) {
  PatientState& p = patient;
  const bool vent_on = airway.vent.is_on();
  if (p.on_vent && !vent_on) return;
  if (vent_on) {
    double drop = airway.student_spo2 ? std::max(0.0, rest - *airway.student_spo2) : 0.0;
    // The same sum as the ventilator's SpO2 terms in _oxygenation, without what the model adds
    // there. A weight changed in one place has to change in the other, or the value will snap to
    // one level and drift to another.
    double spo2 = airway.vent_spo2_base + airway.vent.fio2 * kVentSpo2PerFio2 + airway.vent.peep * kVentSpo2PerPeep - fluids.edema_burden -
                  sedation.bronchospasm * kBronchoSpo2Weight - drop;
    // std::clamp lets a NaN through, so the check keeps the old saturation instead.
    if (!std::isnan(spo2)) p.spo2 = std::clamp(spo2, kVentSnapSpo2Min, kSpo2Max);
    return;
  }
  double spo2 = std::min(kSpo2Max, shown + (_oxygen_fio2() - kRoomAirFio2) * kSpo2PerFio2Point);
  if (!std::isnan(spo2)) p.spo2 = spo2;
}

// ---- The ventilation stage ----

void OxygenationTerms::Sum::add(std::string_view key, std::string_view label, double value) {
  terms[count++] = {key, label, value};
  total = count == 1 ? value : total + value;
  target = total;
}

// Applies to the target as earlier limits left it, so the order counts. From a total of 103, "at
// most 100" gives 100 and "at most 88" then gives 88, and both are marked binding because each
// moved the target. total keeps the 103.
void OxygenationTerms::Sum::limit(std::string_view key, std::string_view label, bool at_most, double value) {
  double next = at_most ? std::min(target, value) : std::max(target, value);
  limits[nlimits++] = {key, label, at_most, value, next != target};
  target = next;
}

// Works out where SpO2 and EtCO2 are heading and why, without changing the patient. The tick stage
// and the proctor's view both call it, so the explanation matches what is applied.
OxygenationTerms TickEngine::_oxygenation(const PatientState& p) const {
  OxygenationTerms t;
  const bool vent_on = _vent_ventilates();
  const bool tube_in = _model.tube_in(*this, p);
  t.airway = vent_on ? OxygenationTerms::Airway::ventilator
             : tube_in ? OxygenationTerms::Airway::tube_vent_off
                       : OxygenationTerms::Airway::breathing;
  t.tube = airway.tube;
  t.vent_idle = airway.vent.is_on() && !vent_on;
  t.device = airway.o2_device;
  t.lpm = airway.o2_lpm;
  // An idle ventilator's FiO2 does not count: unless its gas reaches the lungs, the oxygen device
  // decides.
  t.fio2 = vent_on ? airway.vent.fio2 : _oxygen_fio2();
  t.peep = airway.vent.peep;
  t.minute_ventilation = airway.vent.minute_ventilation();
  const std::vector<Effect> on_board = _each_effect();
  t.paralysis = _paralysis_of(on_board);
  t.rr_offset = _sedation_offsets_of(on_board).second;
  // A bag squeezes gas into the stomach through a displaced tube, and none through a blocked one.
  t.bagging = find_oxygen_device(airway.o2_device) == OxygenDevice::bvm && airway.tube != Tube::displaced && airway.tube != Tube::obstructed;
  t.deep_sedation = t.rr_offset <= kDeepSedationRr;
  // Comes after the drug and bagging fields are filled, since t is handed over with them.
  _model.breathing_drive(*this, on_board, t);

  auto& s = t.spo2;
  auto& c = t.etco2;
  switch (t.airway) {
    case OxygenationTerms::Airway::breathing: {
      // The drill wins over the case's value. With neither, the base is the present saturation, so
      // the target moves along with it from tick to tick instead of standing still.
      if (airway.student_spo2) s.add("drill", "Room-air saturation set by the drill", *airway.student_spo2);
      else if (airway.spo2_target) s.add("spo2_target", "Room-air saturation of the case", *airway.spo2_target);
      else s.add("current", "Current saturation (the case names no room-air value)", p.spo2);
      s.add("oxygen", "Oxygen above room air", (t.fio2 - kRoomAirFio2) * kSpo2PerFio2Point);
      s.add("edema", "Pulmonary edema", -fluids.edema_burden * kEdemaSpo2Weight);
      s.add("bronchospasm", "Bronchospasm", -sedation.bronchospasm * kBronchoSpo2Weight);
      _model.add_breathing_spo2(*this, t);
      const double P = t.paralysis;
      s.limit("max", "Saturation cannot pass 100", true, kSpo2Max);
      // Paralysis is tested before sedation, so a patient with both gets the paralysed rule. A bag
      // gives a floor and no bag a ceiling: at paralysis 1 the label's figures allow at most 92 −
      // 28 = 64.
      if (P >= sedation_model::kApneicParalysis && t.bagging) {
        t.rule = OxygenationTerms::Rule::paralysed_bagged;
        s.limit("bagged", "Paralysed, bagged with the BVM: held at 94 or more", false, kBaggedSpo2Floor);
      } else if (P >= sedation_model::kApneicParalysis) {
        t.rule = OxygenationTerms::Rule::paralysed_unbagged;
        s.limit("apnea", "Paralysed and apneic: at most 92 − 28 × paralysis", true,
                kApneicSpo2Base - P * kApneicSpo2PerParalysis);
      } else if (t.deep_sedation && t.bagging) {
        t.rule = OxygenationTerms::Rule::sedated_bagged;
        s.limit("bagged", "Deeply sedated, bagged with the BVM: held at 94 or more", false, kBaggedSpo2Floor);
      } else if (t.deep_sedation) {
        t.rule = OxygenationTerms::Rule::sedated_unbagged;
        s.limit("poor_effort", "Deeply sedated, poor effort: at most 88", true, kSedatedSpo2Ceiling);
      } else {
        // Both leave the target alone. They differ in _apply_vent_effects, where clear forgets the
        // logged apnea and partial keeps it, so a drug that is wearing off does not cause a second
        // report.
        t.rule = P < kParalysisClear ? OxygenationTerms::Rule::clear : OxygenationTerms::Rule::partial;
      }
      s.rate_per_min = kBreathingSpo2RatePerMin;

      // The break leaves only the switch, so the EtCO2 bounds at the end still apply to any terms
      // the model has added.
      if (_model.apneic_etco2(*this, t)) break;
      c.add("base", "Normal EtCO2 breathing", kBreathingEtco2Base);
      c.add("co2_burden", "CO2 burden of the case", airway.co2_burden);
      c.add("bronchospasm", "Bronchospasm", sedation.bronchospasm * kBreathingBronchoEtco2Weight);
      // Bag breaths replace an apneic patient's own, paralysed or not.
      if (!t.apnea) c.add("paralysis", "Paralysis", P * kParalysisEtco2);
      _model.add_breathing_etco2(*this, t);
      c.rate_per_min = kBreathingEtco2RatePerMin;
      break;
    }
    case OxygenationTerms::Airway::tube_vent_off:
      if (_model.bagged_through_tube(*this, t)) break;
      // Without bagging there is no target, only a steady change per minute. Returning with no
      // terms is what tells to_json and to_block to show change_per_min and a null target.
      s.change_per_min = kTubeNoVentSpo2PerMin;
      c.change_per_min = _model.idle_tube_etco2_per_min();
      return t;
    case OxygenationTerms::Airway::ventilator: {
      s.add("vent_spo2_base", "Ventilated base of the case", airway.vent_spo2_base);
      s.add("fio2", "FiO2 on the ventilator", airway.vent.fio2 * kVentSpo2PerFio2);
      s.add("peep", "PEEP", airway.vent.peep * kVentSpo2PerPeep);
      // Edema counts in full here, where the breathing branch scales it by kEdemaSpo2Weight.
      s.add("edema", "Pulmonary edema", -fluids.edema_burden);
      s.add("bronchospasm", "Bronchospasm", -sedation.bronchospasm * kBronchoSpo2Weight);
      s.add("drill", "Room-air drill", -_spo2_drop());
      _model.add_vent_spo2(*this, t);
      s.limit("max", "Saturation cannot pass 100", true, kSpo2Max);
      s.rate_per_min = kVentSpo2RatePerMin;

      c.add("base", "Normal EtCO2 on the ventilator", kVentEtco2Base);
      // The sign is turned so that more ventilation lowers CO2: 9 L/min against 7 gives −2 ×
      // kVentEtco2PerMv, and 5 L/min gives +2 × the same.
      c.add("minute_ventilation", "Minute ventilation against 7 L/min",
            -(t.minute_ventilation - kVentNormalMvLpm) * kVentEtco2PerMv);
      c.add("co2_burden", "CO2 burden of the case", airway.co2_burden);
      c.add("bronchospasm", "Bronchospasm", sedation.bronchospasm * kVentBronchoEtco2Weight);
      _model.add_vent_etco2(*this, t);
      c.rate_per_min = kVentEtco2RatePerMin;
      break;
    }
  }
  // With no terms there is no target to bound, and limits on an empty sum would show up in the
  // proctor's view.
  if (c.count > 0) {
    c.limit("min", "EtCO2 target at least 18", false, kEtco2TargetMin);
    c.limit("max", "EtCO2 target at most 80", true, kEtco2TargetMax);
  }
  return t;
}

void TickEngine::_apply_vent_effects(PatientState& p, double dt) {
  // Taken once, before any vital moves, so both values head for targets worked out from the same
  // state.
  const OxygenationTerms t = _oxygenation(p);
  switch (t.airway) {
    case OxygenationTerms::Airway::breathing:
      switch (t.rule) {
        case OxygenationTerms::Rule::paralysed_bagged:
          // The note holds the last state reported, so a line is written when the state changes
          // and not on every tick. Going from bag to bare and back to bag logs each change.
          if (airway._apnea_logged != ApneaNote::bag) {
            _log("Apnea — bagging with a BVM. No tube yet.", LogCode::apnea, {{"bagged", true}});
            _instructor_log(
                "Paralytic on board. They are bagging, so the sat holds. Still not a secured airway. The "
                "drug does not sedate.",
                LogCode::apnea, {{"bagged", true}});
            airway._apnea_logged = ApneaNote::bag;
          }
          break;
        case OxygenationTerms::Rule::paralysed_unbagged:
          if (airway._apnea_logged != ApneaNote::bare) {
            _log("Apnea — paralytic without a bag or a vent", LogCode::apnea, {{"bagged", false}});
            _instructor_log(
                "Paralytic on board and nothing is moving the chest. SpO2 will fall. This drug does not "
                "sedate.",
                LogCode::apnea, {{"bagged", false}});
            airway._apnea_logged = ApneaNote::bare;
          }
          break;
        case OxygenationTerms::Rule::sedated_bagged:
        case OxygenationTerms::Rule::clear:
          // Clearing the note here means poor effort is reported afresh if the bagging stops.
          airway._apnea_logged = ApneaNote::none;
          break;
        case OxygenationTerms::Rule::sedated_unbagged:
          if (airway._apnea_logged != ApneaNote::sedation) {
            _log("Respiratory effort is poor — no bag, no vent", LogCode::poor_effort);
            airway._apnea_logged = ApneaNote::sedation;
          }
          break;
        case OxygenationTerms::Rule::partial:
        case OxygenationTerms::Rule::none:
          break;
      }
      // The step is rate × dt, capped at 1 so that a long tick asks for no more than the whole
      // way. At a rate of 0.5 a minute, 0.1 minute gives 0.05, and 3 minutes give 1 instead of
      // 1.5.
      p.spo2 = approach(p.spo2, t.spo2.target, std::min(1.0, t.spo2.rate_per_min * dt));
      // A true answer means the model has moved the CO2 itself; the plain approach would then move
      // it a second time.
      if (!_model.breathe_out(*this, p, t, dt))
        p.etco2 = approach(p.etco2, t.etco2.target, std::min(1.0, t.etco2.rate_per_min * dt));
      break;
    case OxygenationTerms::Airway::tube_vent_off:
      if (_model.breathe_through_idle_tube(*this, p, t, dt)) break;
      p.spo2 += t.spo2.change_per_min * dt;
      p.etco2 += t.etco2.change_per_min * dt;
      break;
    case OxygenationTerms::Airway::ventilator:
      _model.before_vent_breaths(*this, p);
      p.etco2 = approach(p.etco2, t.etco2.target, std::min(1.0, t.etco2.rate_per_min * dt));
      p.spo2 = approach(p.spo2, t.spo2.target, std::min(1.0, t.spo2.rate_per_min * dt));
      // On CPAP the patient sets the rate, held to a minimum. In the other modes the machine's
      // rate replaces it.
      if (vent_mode(airway.vent.mode) == VentMode::cpap) p.rr = std::max(kCpapMinRr, p.rr);
      else p.rr = airway.vent.rate;
      _model.after_vent_breaths(*this, p, t, dt);
      break;
  }
  _model.after_ventilation(*this, p, t, dt);
}

void TickEngine::_breathe_out(PatientState& p, const OxygenationTerms& t, double dt) {
  // While nothing is breathed out the chart's EtCO2 reads 0 and the lungs keep the CO2.
  double co2 = p.no_exhaled_co2 ? airway.lung_co2 : p.etco2;
  if (t.apnea && !t.bagging) {
    co2 = std::min(kLungCo2Max, co2 + t.etco2.change_per_min * dt);
    p.etco2 = 0;
    p.rr = 0;
    p.no_exhaled_co2 = true;
  } else {
    co2 = approach(co2, t.etco2.target, std::min(1.0, t.etco2.rate_per_min * dt));
    p.etco2 = co2;
    // The bag sets the rate only for an apneic patient; one who still breathes keeps their own.
    if (t.apnea) p.rr = kBagRate;
    p.no_exhaled_co2 = false;
  }
  // Written in both branches, so the hidden level is already right when exhaled CO2 stops or
  // returns.
  airway.lung_co2 = co2;
}

// Time below the threshold adds up, and time above it pays back at its own rate, never past zero.
// With a recovery of 0.5 a minute, 3 minutes below and then 2 above leave 2, so repeated dips can
// add up to an arrest.
void TickEngine::_note_hypoxia(const PatientState& p, double dt) {
  if (p.spo2 < kSevereHypoxiaSpo2) airway.hypoxia_minutes += dt;
  else airway.hypoxia_minutes = std::max(0.0, airway.hypoxia_minutes - kHypoxiaRecoveryPerMin * dt);
  if (airway.hypoxia_minutes >= kHypoxicArrestMin) _enter_arrest("hypoxia");
}

VentPressures TickEngine::_vent_pressures() const {
  using namespace vent_mechanics;
  return vent_pressures(airway.vent, airway.compliance, kBaseResistance + sedation.bronchospasm * kResistancePerBroncho);
}

// Measured against the pressure the patient arrived with, and turned in sign: mean airway pressure
// above arrival lowers the MAP, and pressure below it gives some back. Auto-PEEP adds to the loss,
// and hypovolemia scales the whole result by kDryMapFactor.
double TickEngine::_airway_pressure_map() const {
  const VentPressures now = _vent_ventilates() ? _vent_pressures() : VentPressures{};
  const double change = now.mean_airway - airway.arrival_mean_airway;
  return -(change * kMapPerMeanAirway + now.auto_peep * kMapPerAutoPeep) * (circulation.hypovolemia ? kDryMapFactor : 1);
}

double TickEngine::_hypoxic_hr_loss() const {
  // Nothing until the onset, then a straight line up to the cap. With an onset of 2 minutes, 5
  // minutes of hypoxia count as 3.
  return std::min(kHypoxicHrMax, std::max(0.0, airway.hypoxia_minutes - kHypoxicBradyOnsetMin) * kHypoxicHrPerMin);
}

// ---- The proctor's view of the drivers ----

json OxygenationTerms::Sum::to_json(double now) const {
  json d = json::object();
  d["now"] = json_number(now);
  // Having terms is the sign of a value that moves to a target. Without them the target and rate
  // are null and change_per_min is filled, so a reader sees one kind of movement or the other.
  const bool moves_to_target = count > 0;
  d["target"] = optional_number(moves_to_target, target);
  d["rate_per_min"] = optional_number(moves_to_target, rate_per_min);
  d["change_per_min"] = optional_number(!moves_to_target, change_per_min);
  json list = json::array();
  for (size_t i = 0; i < count; ++i)
    // + 0.0 shows a term of no weight as 0.0 rather than -0.0.
    list.push_back({{"key", terms[i].key}, {"label", terms[i].label}, {"value", json_number(terms[i].value + 0.0)}});
  d["terms"] = std::move(list);
  json lims = json::array();
  for (size_t i = 0; i < nlimits; ++i)
    lims.push_back({{"key", limits[i].key},
                    {"label", limits[i].label},
                    {"kind", limits[i].at_most ? "at_most" : "at_least"},
                    {"value", json_number(limits[i].value)},
                    {"binding", limits[i].binding}});
  d["limits"] = std::move(lims);
  return d;
}

json OxygenationTerms::Sum::to_block(const char* label, const char* unit, double now) const {
  json b = json::object();
  b["label"] = label;
  b["unit"] = unit;
  b["current"] = json_number(now);
  const bool moves_to_target = count > 0;
  b["target"] = optional_number(moves_to_target, target);
  // The sum before any limit; set beside target, it shows how much the limits took away or added.
  b["unclamped"] = optional_number(moves_to_target, total);
  // The bounds that held the sum: the tightest of each kind.
  std::optional<double> low, high;
  for (size_t i = 0; i < nlimits; ++i) {
    const Limit& l = limits[i];
    // With "at most 100" and "at most 88" both present, high is 88. A kind with no limit stays
    // empty and is shown as null.
    if (l.at_most) high = high ? std::min(*high, l.value) : l.value;
    else low = low ? std::max(*low, l.value) : l.value;
  }
  b["low"] = low ? json_number(*low) : json(nullptr);
  b["high"] = high ? json_number(*high) : json(nullptr);
  b["rate_per_min"] = optional_number(moves_to_target, rate_per_min);
  b["change_per_min"] = optional_number(!moves_to_target, change_per_min);
  json list = json::array();
  for (size_t i = 0; i < count; ++i) {
    // The first term is the base the others build on, so it is listed even at zero.
    if (i > 0 && terms[i].value == 0) continue;  // shares that add nothing are left out
    list.push_back({{"source", terms[i].key}, {"label", terms[i].label}, {"value", json_number(terms[i].value + 0.0)},
                    {"note", ""}});
  }
  for (size_t i = 0; i < nlimits; ++i) {
    if (!limits[i].binding) continue;
    // A limit is not a share of the sum, so its row has a null value; adding up the numbered rows
    // still gives unclamped.
    list.push_back({{"source", "limit"}, {"label", limits[i].label}, {"value", nullptr}, {"note", "holds the target"}});
  }
  b["terms"] = std::move(list);
  return b;
}

json TickEngine::_oxygenation_why(const PatientState& p) const {
  const OxygenationTerms t = _oxygenation(p);
  json drivers = _oxygenation_terms(p);
  // The two blocks below carry the same sums in another layout, so the copies among the drivers
  // are dropped.
  drivers.erase("spo2");
  drivers.erase("etco2");
  json d = json::object();
  d["spo2"] = t.spo2.to_block("SpO2", "%", p.spo2);
  d["etco2"] = t.etco2.to_block("EtCO2", "mmHg", p.etco2);
  d["drivers"] = std::move(drivers);
  return d;
}

json TickEngine::_oxygenation_terms(const PatientState& p) const {
  const OxygenationTerms t = _oxygenation(p);
  const bool breathing = t.airway == OxygenationTerms::Airway::breathing;
  const bool vent_on = t.airway == OxygenationTerms::Airway::ventilator;
  json d = json::object();
  d["airway"] = airway_name(t.airway);
  d["device"] = t.device;
  d["lpm"] = json_number(t.lpm);
  // Null for a tube with the ventilator off or idle.
  d["fio2"] = optional_number(t.airway != OxygenationTerms::Airway::tube_vent_off, t.fio2);
  d["peep"] = optional_number(vent_on, t.peep);
  d["minute_ventilation"] = optional_number(vent_on, t.minute_ventilation);
  d["bronchospasm"] = json_number(sedation.bronchospasm);
  d["edema_burden"] = json_number(fluids.edema_burden);
  d["co2_burden"] = json_number(airway.co2_burden);
  d["paralysis"] = json_number(t.paralysis);
  d["sedation_rr_offset"] = json_number(t.rr_offset);
  d["bagging"] = t.bagging;
  d["deep_sedation"] = t.deep_sedation;
  const char* rule = breathing ? rule_name(t.rule) : nullptr;
  d["rule"] = rule ? json(rule) : json(nullptr);
  // Called before the two sums are written, so the spo2 and etco2 keys set below win over anything
  // stored under those names.
  _model.explain_oxygenation(*this, p, t, d);
  d["spo2"] = t.spo2.to_json(p.spo2);
  d["etco2"] = t.etco2.to_json(p.etco2);
  return d;
}

json TickEngine::oxygenation_terms() {
  // The lock is taken here because _oxygenation_terms and _oxygenation take none themselves, and
  // the state they read must not change halfway.
  MutexLock hold(_lock);
  return _oxygenation_terms(patient);
}

}  // namespace tarnwell
