// The command object the page calls. One table lists every command with its positional
// arguments and defaults; the window and the console both dispatch through `call`.
//
// Thread safety: `_lock` (the bridge lock) guards `_engine` and `_scenario_path`. Every command
// that touches them holds it for its whole run, so commands run one at a time; engine operations
// take the engine lock inside it. Pushes take no bridge lock. clang's -Wthread-safety checks the
// annotations, as it does the engine's.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/objectives.h"
#include "engine/engine.h"
#include "engine/thread_annotations.h"

namespace tarnwell {

inline constexpr const char* APP_TITLE = "Tarnwell";
inline constexpr const char* APP_FULL_NAME = "Corvane Critical Care Transport Simulator";

struct ApiOptions {
  std::filesystem::path resource_dir;  // holds scenarios/ and web/
  bool real_clock = true;              // engines tick on their own thread
  // Gives each new engine its noise source; null gives each an unseeded one.
  std::function<std::shared_ptr<NoiseSource>()> noise;
  // Receives every state record an engine pushes (as text; a callback taking json gets it read
  // back), with `loaded` set to true. Called from the tick
  // thread or a command's thread, with no lock held. Pushes of a replaced engine are dropped.
  PushFn push;
  // The form pushed records are written in: the window hands them to the page as a script.
  RecordForm push_form = RecordForm::reply;
};

// A command's answer as the page and the console receive it: a state record as the engine wrote
// it (its text in the reply form), or any other value as json. The record's text is what `dump`
// (no indent, the replace error handler, no ASCII escaping) writes for the same record read back,
// so a reply sent as text cannot be told from one built as json and dumped.
class Reply {
 public:
  Reply(json value) : _value(std::move(value)) {}  // NOLINT: every command's json converts
  Reply(RecordText record) : _text(std::move(record.text)), _is_record(true) {}  // NOLINT
  // Whether the answer is a state record, and then its text (reply form); otherwise the value.
  bool is_record() const { return _is_record; }
  const std::string& record_text() const { return _text; }
  const json& value() const { return _value; }
  // The answer as json: a record is read back from its text.
  json to_json() const;
  // The answer's JSON text: a record's text as it is, any other value dumped.
  std::string text() &&;
  // The state record of an answer that is one.
  RecordText record() && { return RecordText{std::move(_text), RecordForm::reply}; }

 private:
  json _value;
  std::string _text;  // the record's text, reply form
  bool _is_record = false;
};

// A command's answer with the notice it carries. When the command could not do what was asked
// (a case that does not load, a check that cannot begin), `notice` is the line it appended to the
// returned record's log for this answer alone; otherwise null. `new_run` is true when the command
// put a freshly loaded case in place (a load, a restart, the call of a check).
struct Outcome {
  Reply result;
  json notice = nullptr;
  bool new_run = false;
};

class Api {
 public:
  explicit Api(ApiOptions options);
  ~Api() EXCLUDES(_lock);

  // Runs a command by name with positional arguments (a JSON array; missing trailing arguments
  // take their defaults). Throws CommandError when the command fails towards the page, when the
  // name is unknown, or when the arguments do not fit the command.
  json call(std::string_view name, const json& args = json::array());
  // The same command's answer as JSON text, byte for byte `call(...).dump()` as the window and the
  // console send it (no indent, the replace error handler, no ASCII escaping); a state record is
  // sent as the engine wrote it, never built as json. Throws as `call` does.
  std::string call_text(std::string_view name, const json& args = json::array());
  // The same command's answer as it was made, neither read back nor dumped. Throws as `call` does.
  Reply answer(std::string_view name, const json& args = json::array());
  // The same, with the notice the answer carries as its own member.
  Outcome call_outcome(std::string_view name, const json& args = json::array());

  // The names of every command, in their order on the bridge.
  static std::vector<std::string> command_names();

  // Commands. Those that answer with the state record give its text in the reply form (`loaded`
  // included); `to_json()` reads it back.
  json get_app_info() EXCLUDES(_lock);
  RecordText get_state() EXCLUDES(_lock);
  // The same record as get_state: what the console replies with.
  RecordText state_text() EXCLUDES(_lock) { return get_state(); }
  RecordText start_sim() EXCLUDES(_lock);
  RecordText pause_sim() EXCLUDES(_lock);
  RecordText transfer_care() EXCLUDES(_lock);
  RecordText restart_sim() EXCLUDES(_lock);
  RecordText begin_clearance(const json& filename, const json& medic_name, const json& fto_name) EXCLUDES(_lock);
  RecordText record_ecg_read(const json& read_id) EXCLUDES(_lock);
  RecordText set_pump(const json& pump_id, const json& changes) EXCLUDES(_lock);
  // Throws CommandError when `changes` is not an object.
  RecordText set_vent(const json& changes) EXCLUDES(_lock);
  // Oxygen device and flow: `changes` (an object or its JSON text) with `named` laid over it.
  RecordText set_oxygen(const json& changes, const json& named = json::object()) EXCLUDES(_lock);
  RecordText set_room_air_spo2(const json& value) EXCLUDES(_lock);
  RecordText give_albuterol(const json& on) EXCLUDES(_lock);
  // The clinical layer's tube: "intubate", "suction" or "reconnect".
  RecordText manage_airway(const json& action) EXCLUDES(_lock);
  // The proctor's tube fault: "displaced", "obstructed" or "disconnected".
  RecordText tube_fault(const json& kind) EXCLUDES(_lock);
  RecordText push_dose(const json& drug, const json& dose) EXCLUDES(_lock);
  // `on` by truthiness.
  RecordText set_pads(const json& on) EXCLUDES(_lock);
  // The changes merge; its `on`, `rate` and `ma` (null when absent) go to the engine.
  RecordText set_pacing(const json& changes, const json& named = json::object()) EXCLUDES(_lock);
  RecordText cardiovert(const json& energy) EXCLUDES(_lock);
  RecordText defibrillate(const json& energy) EXCLUDES(_lock);
  // Chest compressions on or off, `on` by truthiness (the clinical layer's).
  RecordText set_cpr(const json& on) EXCLUDES(_lock);
  json get_push_library() EXCLUDES(_lock);
  json get_drug_library() EXCLUDES(_lock);
  // Every device fact the page shows: energies, pacer bounds, ventilator modes and limits, oxygen
  // devices and flows, the monitor's default alarm limits.
  json get_device_catalog() EXCLUDES(_lock);
  // The commands whose answer may carry a notice, with it as its own member.
  Outcome load_outcome(const json& filename) EXCLUDES(_lock);
  Outcome restart_outcome() EXCLUDES(_lock);
  Outcome clearance_outcome(const json& filename, const json& medic_name, const json& fto_name) EXCLUDES(_lock);
  Outcome adjust_outcome(const json& kind, const json& delta) EXCLUDES(_lock);
  // Runs the command `name` with `args` as `call` does: {"result": its answer, "notice": the
  // notice that answer carries, or null, "new_run": whether it put a freshly loaded case in place}.
  json with_notice(const json& name, const json& args) EXCLUDES(_lock);
  RecordText take_vitals() EXCLUDES(_lock);
  RecordText instructor_adjust(const json& kind, const json& delta) EXCLUDES(_lock);
  // The proctor sets a vital or the rhythm of a manual case; a case that runs on its own is told
  // so in a notice.
  Outcome instructor_set(const json& kind, const json& value) EXCLUDES(_lock);
  // The proctor's hand on the timeline: the next event arrives now, or is passed over. When there
  // is none left, a notice says so.
  Outcome fire_next_event() EXCLUDES(_lock);
  Outcome skip_next_event() EXCLUDES(_lock);
  json get_scenario_briefing() EXCLUDES(_lock);
  json list_scenarios() EXCLUDES(_lock);
  // The files list_scenarios leaves out, in the same order: {file, reason} each.
  json list_scenario_problems() EXCLUDES(_lock);
  RecordText load_scenario(const json& filename) EXCLUDES(_lock);
  json get_instructor_guide() EXCLUDES(_lock);
  // What makes up the MAP and HR targets (and the oxygenation drivers); null when nothing is
  // loaded or a clearance check runs.
  json get_physiology_why() EXCLUDES(_lock);
  // The case's checkable objectives judged over the run so far, by the self-tests' checker, for
  // the debrief: {"objectives": [{index, criterion, criterion_text, text, met, minute, seen}],
  // "problem": why the case's checks cannot be read, or null}. The run is every record the
  // engine pushed, and the state now; each check keeps only its running verdict, so the answer
  // costs as much late in a long run as early. Null when nothing is loaded or a clearance check
  // runs.
  json get_objectives() EXCLUDES(_lock);

  // The idle record: a new object every time.
  static json idle_snapshot();

  // The current engine (null when nothing is loaded), for the console's tick and inspect.
  std::shared_ptr<Engine> current_engine() EXCLUDES(_lock);

  const std::filesystem::path& scenarios_dir() const { return _scenarios_dir; }

 private:
  // A case's checkable objectives as the loader read them, with the success criteria they name
  // (the guide's own texts).
  struct CaseChecks {
    std::vector<SuccessCheck> checks;
    std::optional<std::string> problem;  // why the checks cannot be read
    json criteria = json::array();
    // The run's objectives as judged so far: fed by the engine's pushes (none without a push).
    std::shared_ptr<LiveObjectives> live;
  };
  // Builds an engine for the case file at `path`; `checks` receives the case's objectives.
  std::shared_ptr<Engine> _new_engine(const std::filesystem::path& path, CaseChecks& checks);
  RecordText _snapshot_locked() REQUIRES(_lock);
  Outcome _load_locked(const json& filename) REQUIRES(_lock);
  // Runs `op` on the current engine under the bridge lock, then returns a fresh record.
  RecordText _with_engine(const std::function<void(Engine&)>& op) EXCLUDES(_lock);
  // The record with `message` as the newest line of its log (a notice that changed nothing).
  static Outcome _with_notice(const RecordText& record, const std::string& message);

  const std::filesystem::path _scenarios_dir;
  const bool _real_clock;
  const std::function<std::shared_ptr<NoiseSource>()> _noise;
  const PushFn _push;
  const RecordForm _push_form;
  // Bumped whenever the current engine changes; a push from an older engine is dropped.
  const std::shared_ptr<std::atomic<unsigned long long>> _generation;

  Mutex _lock;
  std::shared_ptr<Engine> _engine GUARDED_BY(_lock);
  std::filesystem::path _scenario_path GUARDED_BY(_lock);  // empty exactly when _engine is
  CaseChecks _checks GUARDED_BY(_lock);                    // the current engine's case's
};

// The changes merge: `changes` as an object (JSON text is parsed; anything that is not an object
// contributes nothing), with the named fields laid over it.
json merge_changes(const json& changes, const json& named = json::object());

// The script that hands a state record to the page:
// "window.onEngineTick(JSON.parse(" + the record's JSON text as a string literal + "))", with
// `loaded` true and every character outside ASCII written as a \u escape. The page parses the
// text itself, so the record keeps the engine's key order and every key, "__proto__" included,
// stays data (an object literal would make that one the object's prototype).
std::string push_script(const json& record);
// The same for a record as pushed (its text already has `loaded`), in either form.
std::string push_script(const RecordText& record);

// The resource folder of the installed or built program: "resources" beside the executable when
// it exists (the build tree), else "../share/tarnwell" from the executable's folder.
std::filesystem::path default_resource_dir();

}  // namespace tarnwell
