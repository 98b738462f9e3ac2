// Potassium, glucose, membrane protection, edema and the fluid pools.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clinical/clinical_drugs.h"
#include "engine/hemodynamics.h"
#include "engine/labs.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace labs_model;

void add_to(double& value, double delta) {
  double next = value + delta;
  if (!std::isnan(next)) value = next;
}

double TickEngine::_pool_ml(std::string_view drug) const {
  for (const FluidPool& pool : fluids.fluid_pools)
    if (pool.drug == drug) return pool.ml;
  return 0;
}

void TickEngine::_apply_drug_labs(PatientState& p, const DrugEntry* entry, double level, double dt) {
  if (!entry) return;
  const DrugEntry& e = *entry;
  const bool urine_blocked = e.needs_urine && fluids.anuric;
  if (e.k_per_unit != 0 && !urine_blocked) add_to(p.k_meq, e.k_per_unit * level * dt);
  if (e.glucose_per_unit != 0) add_to(p.glucose_mgdl, e.glucose_per_unit * level * dt);
  if (e.membrane_per_unit != 0) add_to(fluids.membrane_protect, e.membrane_per_unit * level * dt);
  if (e.edema_per_unit != 0 && !urine_blocked) {
    double change = e.edema_per_unit * level * dt;
    add_to(fluids.edema_burden, _model.edema_change(*this, change));
  }
}

void TickEngine::_apply_labs(PatientState& p, double dt) {
  // Per-pump effects count every pump; drug effects count each drug once, at its whole level.
  std::array<bool, kClinicalDrugCount> counted{};
  const DrugEntry* library = _drug_library().data();
  auto index_of = [library](const DrugEntry* e) { return static_cast<size_t>(e - library); };
  for (const Pump& pump : therapy.pumps) {
    if (!pump.infusing()) continue;
    const DrugEntry* e = _find_drug(pump.drug);
    if (!e) continue;
    if (e->edema_per_ml != 0 && fluids.fluid_edema) _model.pump_fluid_edema(*this, *e, pump.rate_ml_hr, dt);
    if (e->fluid_map != 0 && e->redistribute_min != 0) {
      double ml = pump.rate_ml_hr * dt / 60;
      auto it = std::find_if(fluids.fluid_pools.begin(), fluids.fluid_pools.end(),
                             [&](const FluidPool& pool) { return pool.drug == pump.drug; });
      if (it == fluids.fluid_pools.end()) fluids.fluid_pools.push_back({pump.drug, ml});
      else add_to(it->ml, ml);
      _model.fluid_entering(*this, p, pump.drug, ml);
    }
    if (counted[index_of(e)]) continue;
    counted[index_of(e)] = true;
    _apply_drug_labs(p, e, _effect(e->name), dt);
  }

  // Pushed drugs that no pump carries act through their push level, with any infused level
  // still lingering from a stopped pump.
  for (const auto& [drug, level] : therapy.bolus) {
    const DrugEntry* e = _find_drug(drug);
    if (level <= 0 || (e && counted[index_of(e)])) continue;
    _apply_drug_labs(p, e, _effect(drug), dt);
  }

  // Filled before drained, so this tick's volume drains with the rest.
  for (FluidPool& pool : fluids.fluid_pools) {
    const DrugEntry* e = _find_drug(pool.drug);
    double half_life = e && e->redistribute_min != 0 ? e->redistribute_min : kDefaultRedistributeMin;
    pool.ml *= std::exp(-std::numbers::ln2 * dt / half_life);
  }
  // A pool that is not a number (an overflowed fill drained to nothing) has gone as well.
  std::erase_if(fluids.fluid_pools, [](const FluidPool& pool) { return !(pool.ml >= kPoolFloorMl); });

  _model.step_labs(*this, p, dt);

  fluids.membrane_protect = std::min(kMembraneMax, std::max(0.0, fluids.membrane_protect - kMembraneDecayPerMin * dt));
  fluids.edema_burden = std::max(0.0, fluids.edema_burden);
  sedation.bronchospasm = std::max(0.0, sedation.bronchospasm);
}

}  // namespace tarnwell
