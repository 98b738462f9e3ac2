// The push-dose box: drugs given as a single IV push.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "engine/drugs.h"
#include "engine/format.h"

namespace tarnwell {

struct PushEntry {
  std::string_view name;
  std::string_view group;
  std::string_view unit;             // of the pushed total amount
  std::array<double, 3> presets{};   // quick picks; unused slots are 0
  double dflt = 0;                   // "default"
  double min = 0;
  double max = 0;
  double step = 0;
  bool per_kg = false;
  double soft_limit = 0;             // a total above it asks before it is pushed
  double hard_limit = 0;             // a total above it is refused; 0: no limits
  double effect_per = 0;             // effect level per unit (per unit per kg when per_kg)
  std::string_view hint{};
  std::string_view rsi{};            // "induction", "paralytic" or empty
  std::array<double, 3> mg_per_kg{};  // unused slots are 0
  double default_mg_kg = 0;          // 0: none
  double k_per_mg_kg = 0;
  // Clinical layer only: the push's own effect half-life, minutes (a bolus wears off by
  // redistribution, sooner than an infusion); 0: the drug's.
  double half_life_min = 0;
};

inline constexpr size_t kPushCount = 23;
extern const std::array<PushEntry, kPushCount> PUSH_LIBRARY;

const PushEntry* find_push(std::string_view name);

// The effect level (in the drug's native dose unit) of one push; 0 when nothing happens.
double push_effect_level(std::string_view drug, const json& dose, double weight_kg);
double push_effect_level(const PushEntry& entry, const json& dose, double weight_kg);

// The drug tables a run looks its drugs up in: the written ones (these bodies), or a model's own
// (model.h). A stage that only looks drugs up takes this, not the model.
class DrugTables {
 public:
  virtual ~DrugTables() = default;
  virtual const DrugEntry* find_drug(std::string_view name) const;
  virtual std::span<const DrugEntry> drug_library() const;
  virtual const PushEntry* find_push(std::string_view name) const;
};

// The push box for the page, in library order.
json push_catalog();
// One row of the box; `drug` is the library entry of the same name, if any.
json push_catalog_row(const PushEntry& e, const DrugEntry* drug);

}  // namespace tarnwell
