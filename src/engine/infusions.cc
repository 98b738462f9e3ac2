// The six pumps, the drug levels they and the push doses build, and the push-dose box.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clearance.h"
#include "engine/clinical/clinical_drugs.h"
#include "engine/dose.h"
#include "engine/pharmacology.h"
#include "engine/push_library.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace therapy_model;

namespace {

// The match is exact, so an empty unit list offers nothing; set_pump tests for mL/hr on its own
// before asking here.
bool offered(const std::vector<std::string>& units, const std::string& unit) {
  return std::find(units.begin(), units.end(), unit) != units.end();
}

}  // namespace

// ---- Programming a pump ----

void TickEngine::set_pump(const std::string& pump_id, const json& changes_in) {
  // Applies one set of changes in a fixed order: drug, mode, unit, dose, rate, volume limit,
  // error, running. Each step reads what the earlier ones left, so a dose sent along with a new
  // drug and unit is converted for that drug in that unit. Moving a block changes what a combined
  // request means. The command returns true even when nothing was changed.
  _command([&]() LOCK_HELD_BY_CALLER {
    Pump* pump = nullptr;
    for (Pump& p : therapy.pumps)
      if (p.id == pump_id) pump = &p;
    // An unknown pump id, or care not being possible, leaves every pump as it was.
    if (_care_ok() && pump) {
      // Inputs as the page sent them: flags coerced, numbers parsed, the rest dropped.
      json ch = changes_in.is_object() ? changes_in : json::object();
      if (ch.contains("running")) ch["running"] = flag_coerce(ch["running"]);
      for (const char* key : {"rate_ml_hr", "dose", "vtbi_ml"}) {
        if (!ch.contains(key)) continue;
        // A value that does not parse is dropped as if never sent, so the blocks below can call
        // get<double>() without checking the type again.
        if (auto x = parse_number(ch[key])) ch[key] = *x;
        else ch.erase(key);
      }
      Pump& pm = *pump;
      // Taken before any edit, because the pump is changed in place and the log and treatment
      // notes below compare before with after.
      const bool was_running = pm.running && pm.error == "none";
      const bool was_rate_drug = is_hr_treatment_drug(pm.drug);
      const double weight = patient.weight_kg;

      // A drug name the library does not know is ignored and the pump keeps its present drug.
      if (auto it = ch.find("drug"); it != ch.end() && it->is_string() && _find_drug(it->get<std::string>())) {
        pm.drug = it->get<std::string>();
        auto units = dose_units_for(pm.drug);
        // The first unit in the drug's list becomes its default, and a drug without units is run
        // by volume. The volume limit and the count infused belong to the previous drug, so both
        // restart at 0.
        pm.program_unit = units.empty() ? "mL/hr" : units.front();
        pm.program_mode = pm.program_unit == "mL/hr" ? "volume" : "dose";
        pm.vtbi_ml = 0;
        pm.volume_infused_ml = 0;
        if (pm.drug == "None") {
          pm.rate_ml_hr = 0;
          pm.programmed_dose = 0;
          pm.running = false;
        }
      }
      // Changing the mode leaves the flow rate alone; only the unit and the dose shown for that
      // rate change.
      if (auto it = ch.find("program_mode"); it != ch.end() && (*it == "volume" || *it == "dose")) {
        pm.program_mode = it->get<std::string>();
        if (pm.program_mode == "volume") {
          pm.program_unit = "mL/hr";
        } else if (pm.program_unit == "mL/hr") {
          auto units = dose_units_for(pm.drug);
          // Dose mode needs a real dose unit: from a list of mL/hr then mg/hr it takes mg/hr. If
          // mL/hr is the only unit on offer, the unit stays mL/hr.
          auto first = std::find_if(units.begin(), units.end(), [](const std::string& u) { return u != "mL/hr"; });
          if (first != units.end()) pm.program_unit = *first;
          else if (!units.empty()) pm.program_unit = units.front();
        }
        // A bolus unit is skipped because a flow rate alone does not say how large a bolus is.
        if (!is_bolus_unit(pm.program_unit))
          pm.programmed_dose = dose_from_rate(pm.drug, pm.rate_ml_hr, pm.program_unit, weight);
      }
      if (auto it = ch.find("program_unit"); it != ch.end()) {
        std::string unit = json_text(*it);
        // mL/hr is accepted for every drug, other units only if this drug offers them; otherwise
        // the unit and mode stay as they are.
        if (unit == "mL/hr" || offered(dose_units_for(pm.drug), unit)) {
          pm.program_unit = unit;
          pm.program_mode = unit == "mL/hr" ? "volume" : "dose";
          // The dose is worked out from the present rate only if the request brings neither a dose
          // nor a rate, since the blocks below set it from those.
          if (!ch.contains("dose") && !ch.contains("rate_ml_hr") && !is_bolus_unit(unit))
            pm.programmed_dose = dose_from_rate(pm.drug, pm.rate_ml_hr, unit, weight);
        }
      }
      if (auto it = ch.find("dose"); it != ch.end()) {
        pm.programmed_dose = it->get<double>();
        pm.program_mode = "dose";
        // Uses the drug and unit settled above; a negative result becomes a rate of 0.
        RateAndVolume rv = ml_hr_from_dose(pm.drug, pm.programmed_dose, pm.program_unit, weight);
        pm.rate_ml_hr = std::max(0.0, rv.rate_ml_hr);
        // A conversion that yields a volume is a bolus: that volume becomes the limit and counting
        // starts again from 0.
        if (rv.volume_ml) {
          pm.vtbi_ml = *rv.volume_ml;
          pm.volume_infused_ml = 0;
        } else if (pm.vtbi_ml != 0 && !is_bolus_unit(pm.program_unit)) {
          // Going over to a continuous dose clears the old limit, which would otherwise still
          // apply to the new infusion. A limit sent in the same request survives, because it is
          // set further down.
          pm.vtbi_ml = 0;
        }
      }
      // Comes after the dose, so when a request holds both, the rate wins and the pump ends in
      // volume mode with its dose recalculated.
      if (auto it = ch.find("rate_ml_hr"); it != ch.end()) {
        pm.rate_ml_hr = std::max(0.0, it->get<double>());
        pm.program_mode = "volume";
        pm.program_unit = "mL/hr";
        pm.programmed_dose = dose_from_rate(pm.drug, pm.rate_ml_hr, pm.dose_unit(), weight);
      }
      if (auto it = ch.find("vtbi_ml"); it != ch.end()) pm.vtbi_ml = std::max(0.0, it->get<double>());
      if (auto it = ch.find("error"); it != ch.end() && it->is_string() && is_error_state(it->get<std::string>()))
        pm.error = it->get<std::string>();
      // A pump holding "None" cannot be started, whatever the request says.
      if (auto it = ch.find("running"); it != ch.end()) pm.running = it->get<bool>() && pm.drug != "None";

      const bool now_running = pm.infusing();
      const bool started = now_running && !was_running;
      const bool stopped = was_running && !now_running;
      // True whenever a running pump is sent a rate or dose, even one equal to the present value.
      const bool rate_changed = now_running && (ch.contains("rate_ml_hr") || ch.contains("dose"));
      // Noted when such a drug starts, or replaces another kind of drug on a running pump. A
      // running pump that already held one adds no second note.
      if (now_running && is_hr_treatment_drug(pm.drug) && !(was_running && was_rate_drug))
        _note_hr_treatment(fmt::format("{} — {}", pm.label, pm.drug));

      auto native = [&] {
        return fmt::format("{} {}", fmt_decimal(pm.dose_per_min(weight, false)), pm.dose_unit());
      };
      // At most one line is logged per request, and a start or stop takes precedence over a rate
      // change.
      if (started && is_bolus_unit(pm.program_unit) && pm.vtbi_ml != 0) {
        // For example, 100 mL at 200 mL/hr is 100 / 200 * 60 = 30 minutes. The floor of 0.01
        // avoids dividing by a zero rate.
        double mins = pm.vtbi_ml / std::max(pm.rate_ml_hr, 0.01) * 60;
        _log(fmt::format("{} started — {} bolus {} {} over ~{} min", pm.label, pm.drug,
                         fmt_compact(pm.programmed_dose), pm.program_unit, fmt_whole(mins)),
             LogCode::pump_bolus_started,
             {{"pump", pm.label}, {"drug", pm.drug}, {"dose", pm.programmed_dose}, {"unit", pm.program_unit},
              {"minutes", json_whole(mins)}});
      } else if (started) {
        _log(trim(fmt::format("{} started — {} {}", pm.label, pm.drug, native())), LogCode::pump_started,
             {{"pump", pm.label}, {"drug", pm.drug}, {"dose", pm.dose_per_min(weight, false)}, {"unit", pm.dose_unit()},
              {"rate_ml_hr", pm.rate_ml_hr}});
      } else if (stopped) {
        _log(fmt::format("{} stopped", pm.label), LogCode::pump_stopped, {{"pump", pm.label}, {"drug", pm.drug}});
      } else if (rate_changed && pm.program_mode == "dose") {
        _log(fmt::format("{} now {} {} ({} mL/hr)", pm.label, fmt_compact(pm.programmed_dose),
                         pm.program_unit, fmt_compact(pm.rate_ml_hr)),
             LogCode::pump_changed,
             {{"pump", pm.label}, {"drug", pm.drug}, {"dose", pm.programmed_dose}, {"unit", pm.program_unit},
              {"rate_ml_hr", pm.rate_ml_hr}});
      } else if (rate_changed) {
        _log(trim(fmt::format("{} rate now {}", pm.label, native())), LogCode::pump_changed,
             {{"pump", pm.label}, {"drug", pm.drug}, {"dose", pm.dose_per_min(weight, false)}, {"unit", pm.dose_unit()},
              {"rate_ml_hr", pm.rate_ml_hr}});
      }
    }
    return true;
  });
}

// ---- Tick stages ----

void tick_pumps(Therapy& therapy, LogSink& log, double dt) {
  for (Pump& pump : therapy.pumps) {
    const PumpTick result = pump.tick_volume(dt);
    if (result == PumpTick::vtbi_done)
      log.crew(fmt::format("{} dose complete — {}", pump.label, pump.drug), LogCode::pump_dose_complete,
               {{"pump", pump.label}, {"drug", pump.drug}});
    else if (result == PumpTick::empty_bag)
      log.crew(fmt::format("{} empty — {}", pump.label, pump.drug), LogCode::pump_empty,
               {{"pump", pump.label}, {"drug", pump.drug}});
  }
}

// Moves each infused drug's plasma and site levels on by `dt`. Rates are summed per drug first, so
// two pumps giving 3 and 2 of the same drug act as one giving 5.
void step_pk(Therapy& therapy, const DrugTables& drugs, double weight_kg, double dt, bool prime) {
  std::map<std::string, double> rates;
  for (const Pump& pump : therapy.pumps)
    if (pump.infusing()) rates[pump.drug] += pump.dose_per_min(weight_kg);
  // try_emplace leaves the levels of a drug already present untouched and adds an entry only for a
  // drug the library knows.
  for (const auto& [drug, rate] : rates)
    if (drugs.find_drug(drug)) therapy.pk.try_emplace(drug);
  for (auto& [drug, levels] : therapy.pk) {
    const DrugEntry* entry = drugs.find_drug(drug);
    if (!entry) continue;
    auto r = rates.find(drug);
    // A drug no pump is giving keeps its entry and is stepped with a rate of 0, so its levels wear
    // off instead of vanishing when the pump stops.
    double rate = r == rates.end() ? 0.0 : r->second;
    if (prime) {
      // Priming sets both compartments to the infusion rate, as if it had long been running, with
      // no onset delay.
      levels = {rate, rate};
    } else {
      Timing t = timing(entry);
      auto [plasma, site] = step_compartment(levels.plasma, levels.site, rate, t.onset_min, t.half_life_min, dt);
      levels = {plasma, site};
    }
  }
}

// Decays push-dose levels exponentially: a level of 1 with a half-life of 5 minutes is 0.5 after 5
// minutes. A half-life named by the push entry takes precedence over the drug library's timing.
void step_bolus(Therapy& therapy, const DrugTables& drugs, double dt) {
  for (auto it = therapy.bolus.begin(); it != therapy.bolus.end();) {
    double half_life = timing(drugs.find_drug(it->first)).half_life_min;
    if (const PushEntry* push = drugs.find_push(it->first); push && push->half_life_min != 0)
      half_life = push->half_life_min;
    double level = it->second * std::exp(-std::numbers::ln2 * dt / std::max(kBolusMinHalfLifeMin, half_life));
    if (level < kLevelFloor) {
      // erase returns the next entry, so the iterator is advanced by hand only in the other
      // branch.
      it = therapy.bolus.erase(it);
    } else {
      it->second = level;
      ++it;
    }
  }
}

// ---- Queries ----

const DrugEntry* TickEngine::_find_drug(std::string_view name) const { return _model.find_drug(name); }

std::span<const DrugEntry> TickEngine::_drug_library() const { return _model.drug_library(); }

const PushEntry* TickEngine::_find_push(std::string_view name) const { return _model.find_push(name); }

bool TickEngine::_drug_running(std::string_view drug) const {
  for (const Pump& pump : therapy.pumps)
    if (pump.infusing() && pump.drug == drug) return true;
  return false;
}

// Adds the site level of infusions, which lags the plasma, to the push-dose level, which counts at
// once. The model may then alter a positive sum for blocking; a drug in neither map gives 0.
double TickEngine::_effect(std::string_view drug) const {
  double level = 0;
  if (auto it = therapy.pk.find(drug); it != therapy.pk.end()) level += it->second.site;
  if (auto it = therapy.bolus.find(drug); it != therapy.bolus.end()) level += it->second;
  if (level > 0) level = _model.blocked_effect(*this, drug, level);
  return level;
}

std::vector<TickEngine::Effect> TickEngine::_each_effect() const {
  // Only a drug with a level in one of the two maps can have an effect: walk those rather than
  // the library, then put them in library order.
  std::vector<Effect> out;
  auto add = [&](std::string_view drug) LOCK_HELD_BY_CALLER {
    const DrugEntry* entry = _find_drug(drug);
    if (!entry) return;
    // A drug both infused and pushed is in both maps, and _effect already sums the two, so a
    // second entry would count it twice.
    for (const Effect& e : out)
      if (e.entry == entry) return;
    double level = _effect(drug);
    if (level > 0) out.push_back({entry->name, entry, level});
  };
  for (const auto& [drug, levels] : therapy.pk) add(drug);
  for (const auto& [drug, level] : therapy.bolus) add(drug);
  // Comparing entry addresses gives library order, which relies on the entries lying in one
  // contiguous array.
  std::sort(out.begin(), out.end(), [](const Effect& a, const Effect& b) { return a.entry < b.entry; });
  return out;
}

// ---- Push doses ----

void TickEngine::push_dose(const json& drug, const json& dose) {
  // Every refusal returns false before any level, pool or record is touched, so a refused push
  // leaves at most a log line.
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    std::string name = drug.is_null() ? "" : json_text(drug);
    const PushEntry* entry = _find_push(name);
    if (!entry) {
      _log("That med is not in the push-dose box", LogCode::push_refused, {{"drug", name}, {"reason", "not_in_box"}});
      return false;
    }
    auto amount = parse_number(dose);
    if (!amount) return false;
    // Both limits are themselves allowed doses.
    if (*amount < entry->min || *amount > entry->max) {
      _log(fmt::format("{} push must be {}–{} {}", name, fmt_compact(entry->min),
                       fmt_compact(entry->max), entry->unit),
           LogCode::push_refused,
           {{"drug", name}, {"reason", "out_of_range"}, {"dose", *amount}, {"min", entry->min}, {"max", entry->max},
            {"unit", entry->unit}});
      return false;
    }
    // A blood product's rapid bolus fills its pool at once instead of building an effect level.
    const bool rapid_bolus = _model.rapid_bolus(name);
    double level = push_effect_level(*entry, *amount, patient.weight_kg);
    if (rapid_bolus) {
      auto pool = std::find_if(fluids.fluid_pools.begin(), fluids.fluid_pools.end(),
                               [&](const FluidPool& f) { return f.drug == name; });
      // One pool per product: a repeat bolus tops up the existing pool.
      if (pool == fluids.fluid_pools.end()) fluids.fluid_pools.push_back({name, *amount});
      else pool->ml += *amount;
      _model.fluid_entering(*this, patient, name, *amount);
    } else {
      if (level <= 0) return false;
      // Stacks on what is left of earlier pushes; step_bolus then decays the sum as one level.
      therapy.bolus[name] += level;
    }
    double nearest = std::nearbyint(*amount);
    // Rounding is for the record and log only; the level, the pool and the potassium change use
    // the exact amount.
    double shown = std::abs(*amount - nearest) <= kWholeDoseTolerance ? nearest : round_places(*amount, 2);
    therapy.push_log.push_back({{"drug", name},
                        {"dose", shown == std::trunc(shown) ? json_whole(shown) : json_number(shown)},
                        {"unit", entry->unit},
                        {"at_minute", _minute_m()}});
    // Holds the text of the entry just added, so both lists must grow and be trimmed together to
    // keep their indexes matched.
    therapy._push_log_text.push_back(
        kept_text([&](RecordWriter& w) LOCK_HELD_BY_CALLER { w.value(therapy.push_log.back()); }));
    while (therapy.push_log.size() > kPushLogKept) {
      therapy.push_log.erase(therapy.push_log.begin());
      therapy._push_log_text.erase(therapy._push_log_text.begin());
    }
    _log(fmt::format("IV push — {} {} {}", name, fmt_compact(shown), entry->unit), LogCode::push_given,
         {{"drug", name}, {"dose", shown}, {"unit", entry->unit}});
    if (is_hr_treatment_drug(name)) _note_hr_treatment(fmt::format("IV push — {}", name));
    _model.pushed(*this, name, *amount);
    if (entry->k_per_mg_kg != 0) {
      // The change scales with dose per kg: a factor of 0.5 with 100 mg at 50 kg gives 0.5 * 100 /
      // 50 = +1.0. It is applied once, at the push, and the weight is floored before dividing.
      double delta = entry->k_per_mg_kg * *amount / floored_weight(patient.weight_kg);
      patient.k_meq += delta;
      _instructor_log(fmt::format("{} — potassium +{} (now {})", name, fmt_fixed1(delta), fmt_fixed1(patient.k_meq)),
                      LogCode::potassium_change,
                      {{"drug", name}, {"delta", round_places(delta, 1)}, {"k_meq", round_places(patient.k_meq, 1)}});
    }
    return true;
  });
}

}  // namespace tarnwell
