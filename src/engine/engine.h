// The engine as its owners drive it: the operations of one run, the options it is built with
// and the errors it reports. The bridge and the console see an engine through this interface
// only, so that a change of the model's state (tick_engine.h and the concern headers) rebuilds
// the engine and its tests but not the layers above.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/log_entry.h"
#include "engine/noise.h"
#include "engine/record_writer.h"
#include "engine/scenario.h"

namespace tarnwell {

// A command that fails towards the page (an unknown override kind, for one).
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Waits `seconds` of wall-clock time (finite and not negative), however long that is: the tick
// thread's wait and the console's `sleep` command.
void sleep_seconds(double seconds);

struct EngineOptions {
  // Overrides of the scenario's clock.
  std::optional<double> tick_interval_sec;
  std::optional<double> sim_minutes_per_tick;
  // True: start() runs the real tick thread. False: ticks come only through wake().
  bool real_clock = true;
  // Null: an unseeded random source.
  std::shared_ptr<NoiseSource> noise;
};

// What an assessment following a run reads besides the record, since it last looked: whether
// each event of the timeline has arrived, and the lines each log gained.
struct RunNews {
  struct Line {
    LogCode code = LogCode::notice;
    json params;
    std::string text;
    double minute = 0;  // the entry's minute
    long long seq = 0;  // the entry's sequence number
  };
  std::vector<bool> events_arrived;  // the timeline's events in file order
  std::vector<Line> crew;            // the crew's log from its line `crew_seen` on
  std::vector<Line> proctor;         // the proctor's log from its line `proctor_seen` on
};

// One run. Every operation takes the engine lock itself (TickEngine says what it guards).
class Engine {
 public:
  virtual ~Engine() = default;

  static constexpr size_t kTrendMax = 300;
  static constexpr size_t kTrendShown = 120;
  static constexpr size_t kLogShown = 30;
  static constexpr size_t kInstructorLogShown = 20;
  static constexpr size_t kPushesShown = 8;

  // Sets the callback that receives a state record after every tick and pushing operation, and
  // the form its records are written in.
  virtual void set_on_tick(PushFn fn, RecordForm form = RecordForm::reply) = 0;

  // Lifecycle.
  virtual void start() = 0;     // assume care or resume the clock
  virtual void pause() = 0;     // stop the clock
  virtual void transfer() = 0;  // transfer care; the run is over

  // One tick (the care guard applies). Pushes the record when on_tick is set.
  virtual void tick() = 0;
  // What the tick thread does when it wakes: one tick if the clock runs. Returns whether it ran.
  virtual bool wake() = 0;

  // Crew and proctor operations.
  virtual void take_vitals() = 0;
  // Throws CommandError for a kind other than "bp" or "hr".
  virtual void manual_adjust(const std::string& kind, double delta) = 0;
  static bool is_adjust_kind(const std::string& kind) { return kind == "bp" || kind == "hr"; }
  // The proctor sets one vital ("hr", "sbp", "dbp", "spo2", "rr", "etco2", "temp_c", "gcs") to a
  // number, or the rhythm ("rhythm") to one of MANUAL_RHYTHMS, in a manual case (care guard).
  // Returns false when nothing was set: no care, or a case that runs on its own. Throws
  // CommandError for another kind or a value that does not fit the kind.
  virtual bool manual_set(const std::string& kind, const json& value) = 0;
  // The proctor's hand on the timeline (care guard): the next event of the timeline arrives now,
  // as it would at its minute (its skip tests included), or is passed over. Each returns the
  // event's title, or empty text when nothing happened (no care, or no event left).
  virtual std::string fire_next_event() = 0;
  virtual std::string skip_next_event() = 0;

  // Programs one pump with a map of changes (care guard); always pushes a record.
  virtual void set_pump(const std::string& pump_id, const json& changes) = 0;
  // Gives one IV push from the push-dose box (care guard).
  virtual void push_dose(const json& drug, const json& dose) = 0;

  // Defibrillator: pads, pacer and shocks. Each is under the care guard (a refused call changes
  // nothing and pushes nothing) and pushes a record when it acts.
  virtual void set_pads(bool on) = 0;
  // A null argument leaves its value as it is. With `on` an object and both others null, the
  // three values come from its keys "on", "rate" and "ma".
  virtual void set_pacing(const json& on, const json& rate = nullptr, const json& ma = nullptr) = 0;
  // `energy` may be anything: it is snapped to an energy the defibrillator offers.
  virtual void cardiovert(const json& energy) = 0;
  virtual void defibrillate(const json& energy) = 0;
  // Chest compressions started or stopped (the clinical layer's; otherwise nothing changes).
  virtual void set_cpr(bool on) = 0;

  // Ventilator: applies a trainee's changes (care guard; nothing logged or pushed).
  virtual void set_vent(const json& changes) = 0;

  // Oxygen device and flow from the entries `device` and `lpm` (care guard; logs and pushes).
  virtual void set_oxygen(const json& changes) = 0;
  // The proctor's room-air drill on a practice patient (care guard; pushes when it acts).
  virtual void set_room_air_spo2(const json& value) = 0;
  // Starts (topping up to 10 minutes) or stops the albuterol nebuliser (care guard; pushes).
  virtual void set_albuterol_neb(const json& on) = 0;
  // The clinical layer's tube (care guard; logs and pushes when it acts; nothing without the
  // layer): "intubate" (a pass, which may fail; a displaced tube is pulled and replaced),
  // "suction" (clears a blocked tube), "reconnect" (the ventilator's circuit back on the tube).
  virtual void manage_airway(const json& action) = 0;
  // The proctor's tube fault: "displaced", "obstructed" or "disconnected" (care guard; acts only
  // on a tube that moves gas, with the clinical layer on).
  virtual void tube_fault(const json& kind) = 0;
  // What drives SpO2 and EtCO2 now, for the proctor (see _oxygenation_terms).
  virtual json oxygenation_terms() = 0;

  // Clearance check.
  // True when the call's clearance section names a pass read: it can be run as a check.
  virtual bool has_pass_read() = 0;
  // Makes this run a graded check for the medic and the field training officer.
  virtual void activate_clearance(const std::string& medic, const std::string& fto) = 0;
  // Records, replaces or (with empty text) clears the 12-lead read of an active check.
  virtual void record_ecg_read(const json& read_id) = 0;

  // Records and queries. The state record as text is what pushes and the console's replies
  // send; state_snapshot is the same record read back as json.
  virtual RecordText state_text() = 0;
  virtual json state_snapshot() = 0;
  virtual json instructor_guide_payload() = 0;
  virtual json inspect() = 0;
  // Why the patient is heading where it is: {"map", "hr", "oxygenation", "manual_mode"}.
  virtual json physiology_why() = 0;

  // Read-only facts of the run, each under the lock.
  virtual bool running() = 0;
  // The simulated minute as held (not rounded).
  virtual double clock_minute() = 0;
  virtual bool care_assumed() = 0;
  virtual bool transferred() = 0;
  virtual bool clearance_active() = 0;
  // The drugs the page may offer for the pumps and the push box, as the run's model has them.
  virtual json drug_catalog() = 0;
  virtual json push_catalog() = 0;
  virtual std::vector<std::string> event_log_copy() = 0;
  virtual std::vector<std::string> instructor_log_copy() = 0;
  // The events' arrival and the lines written after the first `crew_seen` lines of the crew's
  // log and `proctor_seen` of the proctor's (the logs only grow): costs what is new, not the run.
  virtual RunNews news_since(size_t crew_seen, size_t proctor_seen) = 0;

  // The case as the briefing shows it, keys in briefing order; `file` names the scenario file.
  virtual json briefing(const std::string& file) = 0;
};

// Builds an engine (TickEngine::create); throws ScenarioError when a value of the scenario cannot
// be used.
// The record of a program with no case loaded: the devices at the defaults a new run starts
// them with, each setting as a whole number.
json idle_record();

std::shared_ptr<Engine> create_engine(Scenario scenario, EngineOptions options = {});

}  // namespace tarnwell
