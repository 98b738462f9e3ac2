/*
 * Turns a command name and a list of JSON arguments into a call on the current engine and an
 * answer to send back. The lookup, the argument checks and the defaults are all in call_outcome,
 * which call, call_text and answer wrap. One lock guards the engine, its case path and its checks:
 * a command that touches them holds it from its first look at the engine until the record it
 * returns has been read. A load or restart builds a fresh engine, raises the generation counter
 * and then swaps the engine in, so records from the replaced one are dropped. With no case loaded,
 * commands that act on the engine answer the idle record instead of failing.
 */
#include "bridge/api.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "bridge/case_files.h"
#include "engine/clearance.h"
#include "engine/devices.h"
#include "engine/dose_limits.h"
#include "engine/drugs.h"
#include "engine/log_entry.h"
#include "engine/push_library.h"
#include "engine/scenario.h"

namespace tarnwell {

namespace {

using Args = std::vector<json>;

// One positional argument of a command. The default is JSON text, parsed anew for each call that
// leaves the argument out, so "null" and "true" arrive as a JSON null and a boolean, not as
// strings.
struct Param {
  std::string_view name;
  std::string_view default_json;  // empty: the argument is required
};

// A command runs either `run` or, when its answer may carry a notice, `outcome`.
struct Command {
  std::string_view name;
  std::array<Param, 3> params;
  // How many of the three slots are in use. The unused ones have an empty name and an empty
  // default, which would read as a required argument, so loops must stop at this count.
  size_t param_count;
  Reply (*run)(Api&, const Args&);
  // When this is set it wins and `run` is null, so test it before calling `run`.
  Outcome (*outcome)(Api&, const Args&) = nullptr;
};

// Every command, in its order on the bridge. Arguments arrive already filled with defaults.
constexpr std::array kCommands = {
    Command{"get_app_info", {}, 0, [](Api& a, const Args&) -> Reply { return a.get_app_info(); }},
    Command{"get_state", {}, 0, [](Api& a, const Args&) -> Reply { return a.get_state(); }},
    Command{"start_sim", {}, 0, [](Api& a, const Args&) -> Reply { return a.start_sim(); }},
    Command{"pause_sim", {}, 0, [](Api& a, const Args&) -> Reply { return a.pause_sim(); }},
    Command{"transfer_care", {}, 0, [](Api& a, const Args&) -> Reply { return a.transfer_care(); }},
    Command{"restart_sim", {}, 0, nullptr, [](Api& a, const Args&) { return a.restart_outcome(); }},
    Command{"begin_clearance", {{{"filename", ""}, {"medic_name", ""}, {"fto_name", ""}}}, 3, nullptr,
            [](Api& a, const Args& x) { return a.clearance_outcome(x[0], x[1], x[2]); }},
    Command{"record_ecg_read", {{{"read_id", ""}}}, 1,
            [](Api& a, const Args& x) -> Reply { return a.record_ecg_read(x[0]); }},
    Command{"set_pump", {{{"pump_id", ""}, {"changes", "null"}}}, 2,
            [](Api& a, const Args& x) -> Reply { return a.set_pump(x[0], x[1]); }},
    Command{"set_vent", {{{"changes", ""}}}, 1, [](Api& a, const Args& x) -> Reply { return a.set_vent(x[0]); }},
    Command{"take_vitals", {}, 0, [](Api& a, const Args&) -> Reply { return a.take_vitals(); }},
    Command{"set_oxygen", {{{"changes", "null"}}}, 1, [](Api& a, const Args& x) -> Reply { return a.set_oxygen(x[0]); }},
    Command{"set_room_air_spo2", {{{"value", ""}}}, 1,
            [](Api& a, const Args& x) -> Reply { return a.set_room_air_spo2(x[0]); }},
    Command{"give_albuterol", {{{"on", "true"}}}, 1, [](Api& a, const Args& x) -> Reply { return a.give_albuterol(x[0]); }},
    Command{"manage_airway", {{{"action", ""}}}, 1, [](Api& a, const Args& x) -> Reply { return a.manage_airway(x[0]); }},
    Command{"tube_fault", {{{"kind", ""}}}, 1, [](Api& a, const Args& x) -> Reply { return a.tube_fault(x[0]); }},
    Command{"set_pads", {{{"on", "true"}}}, 1, [](Api& a, const Args& x) -> Reply { return a.set_pads(x[0]); }},
    Command{"set_pacing", {{{"changes", "null"}}}, 1,
            [](Api& a, const Args& x) -> Reply { return a.set_pacing(x[0]); }},
    // No energy: the one the device starts at (rhythm.h), which the engine gives for anything not a
    // number.
    Command{"cardiovert", {{{"energy", "null"}}}, 1,
            [](Api& a, const Args& x) -> Reply { return a.cardiovert(x[0]); }},
    Command{"defibrillate", {{{"energy", "null"}}}, 1,
            [](Api& a, const Args& x) -> Reply { return a.defibrillate(x[0]); }},
    Command{"set_cpr", {{{"on", "true"}}}, 1, [](Api& a, const Args& x) -> Reply { return a.set_cpr(x[0]); }},
    Command{"push_dose", {{{"drug", ""}, {"dose", "0"}}}, 2,
            [](Api& a, const Args& x) -> Reply { return a.push_dose(x[0], x[1]); }},
    Command{"get_push_library", {}, 0, [](Api& a, const Args&) -> Reply { return a.get_push_library(); }},
    Command{"check_dose", {{{"route", ""}, {"drug", ""}, {"program", "null"}}}, 3,
            [](Api&, const Args& x) -> Reply { return check_dose(x[0], x[1], x[2]); }},
    Command{"instructor_adjust", {{{"kind", ""}, {"delta", ""}}}, 2, nullptr,
            [](Api& a, const Args& x) { return a.adjust_outcome(x[0], x[1]); }},
    Command{"instructor_set", {{{"kind", ""}, {"value", ""}}}, 2, nullptr,
            [](Api& a, const Args& x) { return a.instructor_set(x[0], x[1]); }},
    Command{"fire_next_event", {}, 0, nullptr, [](Api& a, const Args&) { return a.fire_next_event(); }},
    Command{"skip_next_event", {}, 0, nullptr, [](Api& a, const Args&) { return a.skip_next_event(); }},
    Command{"get_scenario_briefing", {}, 0,
            [](Api& a, const Args&) -> Reply { return a.get_scenario_briefing(); }},
    Command{"list_scenarios", {}, 0, [](Api& a, const Args&) -> Reply { return a.list_scenarios(); }},
    Command{"list_scenario_problems", {}, 0,
            [](Api& a, const Args&) -> Reply { return a.list_scenario_problems(); }},
    Command{"load_scenario", {{{"filename", ""}}}, 1, nullptr,
            [](Api& a, const Args& x) { return a.load_outcome(x[0]); }},
    Command{"get_instructor_guide", {}, 0,
            [](Api& a, const Args&) -> Reply { return a.get_instructor_guide(); }},
    Command{"get_drug_library", {}, 0, [](Api& a, const Args&) -> Reply { return a.get_drug_library(); }},
    Command{"get_physiology_why", {}, 0,
            [](Api& a, const Args&) -> Reply { return a.get_physiology_why(); }},
    Command{"get_device_catalog", {}, 0, [](Api& a, const Args&) -> Reply { return a.get_device_catalog(); }},
    Command{"get_objectives", {}, 0, [](Api& a, const Args&) -> Reply { return a.get_objectives(); }},
    Command{"with_notice", {{{"name", ""}, {"args", "[]"}}}, 2,
            [](Api& a, const Args& x) -> Reply { return a.with_notice(x[0], x[1]); }},
};

// Exact, case-sensitive match by linear scan; null for an unknown name. The pointer refers to the
// constant table and stays valid for the whole program.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// Cuts at the last slash of either kind, so "../x.json" and "a\x.json" both give "x.json". A name
// that ends in a slash gives an empty string, which _load_locked takes as a request to unload.
std::string last_component(const std::string& name) {
  auto cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Case-sensitive: "A.JSON" does not match. The size test comes first because the subtraction would
// wrap around for a name shorter than five characters.
bool ends_with_json(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

}  // namespace

// The generation counter sits behind a shared pointer because each engine's tick callback keeps
// its own reference to it and reads it without going through this object.
Api::Api(ApiOptions options)
    : _scenarios_dir(options.resource_dir / "scenarios"),
      _real_clock(options.real_clock),
      _noise(std::move(options.noise)),
      _push(std::move(options.push)),
      _push_form(options.push_form),
      _generation(std::make_shared<std::atomic<unsigned long long>>(0)) {}

// Someone who called current_engine() may still hold the engine after this object is gone, so it
// is paused here and not just released.
Api::~Api() {
  MutexLock hold(_lock);
  if (_engine) _engine->pause();
}

std::vector<std::string> Api::command_names() {
  std::vector<std::string> names;
  for (const Command& c : kCommands) names.emplace_back(c.name);
  return names;
}

json Reply::to_json() const { return _is_record ? json::parse(_text) : _value; }

// Moves the record's text out, so it can be called only on a Reply that is being given up. The
// `replace` handler writes a substitute character for invalid UTF-8, where the default handler
// would throw.
std::string Reply::text() && {
  if (_is_record) return std::move(_text);
  return _value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Api::call(std::string_view name, const json& args) { return answer(name, args).to_json(); }

std::string Api::call_text(std::string_view name, const json& args) { return answer(name, args).text(); }

Reply Api::answer(std::string_view name, const json& args) { return call_outcome(name, args).result; }

// Checks run in order: known name, arguments in a list, not too many, none missing. Each failure
// throws CommandError before the command runs, so a rejected call changes nothing.
Outcome Api::call_outcome(std::string_view name, const json& args) {
  const Command* cmd = find_command(name);
  if (!cmd) throw CommandError(fmt::format("Unknown command: {}", name));
  if (!args.is_array()) throw CommandError(fmt::format("{}: arguments must be a list", name));
  if (args.size() > cmd->param_count)
    throw CommandError(fmt::format("{} takes at most {} argument{}", name, cmd->param_count,
                                   cmd->param_count == 1 ? "" : "s"));
  Args filled;
  for (size_t i = 0; i < cmd->param_count; ++i) {
    // Arguments match by position, and only missing trailing ones take defaults. For push_dose, a
    // list holding just a drug gets dose 0, an empty list throws for the missing drug, and three
    // values are one too many. An explicit null counts as given and is passed on as null.
    if (i < args.size()) {
      filled.push_back(args[i]);
    } else if (cmd->params[i].default_json.empty()) {
      throw CommandError(fmt::format("{}: missing argument {}", name, cmd->params[i].name));
    } else {
      filled.push_back(json::parse(cmd->params[i].default_json));
    }
  }
  if (cmd->outcome) return cmd->outcome(*this, filled);
  // A plain `run` command has no notice to give, so only the result is filled in.
  return {cmd->run(*this, filled)};
}

// Runs another command by name and wraps its answer with the notice and the new-run flag that
// answer() leaves out. It must not hold _lock here, because the inner command takes the lock
// itself. Errors from the inner command pass through to the caller.
json Api::with_notice(const json& name, const json& args) {
  Outcome out = call_outcome(name.is_string() ? name.get<std::string>() : json_text(name), args);
  json reply = json::object();
  reply["result"] = out.result.to_json();
  // Null when the command had nothing to say.
  reply["notice"] = std::move(out.notice);
  reply["new_run"] = out.new_run;
  return reply;
}

// ---- Records ----

json Api::idle_snapshot() { return idle_record(); }

namespace {

RecordText text_of(const json& record) {
  return RecordText{record.dump(-1, ' ', false, json::error_handler_t::replace), RecordForm::reply};
}

RecordText idle_text() {
  // Serialised once, on the first call; later calls copy the finished text. Initialisation of a
  // local static is thread-safe, so this needs no lock.
  static const std::string text = text_of(Api::idle_snapshot()).text;
  return RecordText{text, RecordForm::reply};
}

}  // namespace

// REQUIRES: _lock held. Commands call this after their change and under the same lock, so the
// record shows their own effect and not that of a later command.
RecordText Api::_snapshot_locked() {
  if (!_engine) return idle_text();
  return with_true_member(_engine->state_text(), "loaded");
}

// Adds the message to a copy of the record, both as a log line and as a log entry, and returns it
// as the notice too. The engine's own log is untouched, so the line is gone from the next record.
Outcome Api::_with_notice(const RecordText& record, const std::string& message) {
  // Only a command that changed nothing adds a notice, so reading the record back costs nothing
  // that matters.
  json read = record.to_json();
  // A record without a usable log, such as one that lacks the member, starts from an empty list
  // here instead of throwing.
  json log = read.contains("log") && read["log"].is_array() ? read["log"] : json::array();
  // Appended before trimming, so the notice always survives: a log already at kLogShown lines
  // grows by one and then loses its oldest.
  log.push_back(message);
  while (log.size() > Engine::kLogShown) log.erase(log.begin());
  read["log"] = std::move(log);
  // The notice's entry beside its line: sequence 0, a line of the moment that no later record shows.
  json entries = read.contains("log_entries") && read["log_entries"].is_array() ? read["log_entries"] : json::array();
  LogEntry notice;
  // A record that carries no sim_minute dates the notice at minute 0.
  notice.minute = round_places(read.value("sim_minute", 0.0), 2);
  notice.params = {{"message", message}};
  entries.push_back(written_json([&](RecordWriter& w) { notice.write(w); }));
  while (entries.size() > Engine::kLogShown) entries.erase(entries.begin());
  read["log_entries"] = std::move(entries);
  return {text_of(read), message};
}

// The shared path of the simple engine commands: lock, apply `op`, read the record back. With no
// case loaded `op` is never called, so its arguments are not checked either. `op` runs with _lock
// held and must not call back into a command that takes it.
RecordText Api::_with_engine(const std::function<void(Engine&)>& op) {
  MutexLock hold(_lock);
  if (!_engine) return idle_text();
  op(*_engine);
  return _snapshot_locked();
}

// The caller shares ownership, so the engine stays alive through a later load or restart, though
// by then it may no longer be the current one.
std::shared_ptr<Engine> Api::current_engine() {
  MutexLock hold(_lock);
  return _engine;
}

// Builds an engine for the case file without touching the current one. REQUIRES: _lock held, and
// on success the caller raises _generation exactly once before making the engine current, since
// the callback is tied to the next value. Throws when the case cannot be read or built; `checks`
// is then left as it was.
std::shared_ptr<Engine> Api::_new_engine(const std::filesystem::path& path, CaseChecks& checks) {
  EngineOptions options;
  options.real_clock = _real_clock;
  // Without a noise factory the engine gets a null source; with one, each engine gets a source of
  // its own.
  options.noise = _noise ? _noise() : nullptr;
  Scenario scenario = read_case_file(path)->scenario.get();
  CaseChecks read;
  // A fault in the success checks is kept as text instead of thrown, so the case still loads and
  // runs, and get_objectives reports the problem.
  if (const auto& fault = scenario.success_checks.fault()) read.problem = *fault;
  else read.checks = scenario.success_checks.get();
  read.criteria = scenario.success_criteria;
  // Must come before the engine is created, because timeline_of reads the scenario that the next
  // line moves away.
  read.live = std::make_shared<LiveObjectives>(read.checks, timeline_of(scenario));
  auto engine = create_engine(std::move(scenario), std::move(options));
  // Copies the shared pointer to the live objectives, so the callback below feeds the same object
  // that get_objectives later reads through _checks.
  checks = read;
  // The engine becomes current with the next generation; its records count only while it is.
  unsigned long long mine = _generation->load() + 1;
  // The callback belongs to the engine, so the engine outlives every call of it. The assessment
  // reads every record of the run, pushed or not: a headless run is judged as a watched one.
  Engine* self = engine.get();
  engine->set_on_tick(
      [push = _push, gen = _generation, mine, live = read.live, self](const RecordText& record) {
        // Example: with the counter at 4 this engine is bound to 5. Its records are dropped until
        // the caller raises the counter to 5, pass while it stays there, and are dropped again
        // once the next load makes it 6. The counter is atomic because this check is made without
        // _lock.
        if (gen->load() != mine) return;
        if (!push) {
          live->observe(record, *self);
          return;
        }
        RecordText shown = with_true_member(record, "loaded");
        // Observed before the push, because the push moves the record away.
        live->observe(shown, *self);
        push(std::move(shown));
      },
      _push ? _push_form : RecordForm::reply);
  return engine;
}

// ---- Commands ----

json Api::get_app_info() { return {{"title", APP_TITLE}, {"full_name", APP_FULL_NAME}}; }

RecordText Api::get_state() {
  MutexLock hold(_lock);
  return _snapshot_locked();
}

RecordText Api::start_sim() {
  return _with_engine([](Engine& e) { e.start(); });
}
RecordText Api::pause_sim() {
  return _with_engine([](Engine& e) { e.pause(); });
}
RecordText Api::transfer_care() {
  return _with_engine([](Engine& e) { e.transfer(); });
}
RecordText Api::take_vitals() {
  return _with_engine([](Engine& e) { e.take_vitals(); });
}

// Returns the record alone; a notice still shows in it as a log line. The other record-returning
// wrappers around an outcome work the same way.
RecordText Api::instructor_adjust(const json& kind, const json& delta) {
  return adjust_outcome(kind, delta).result.record();
}

Outcome Api::adjust_outcome(const json& kind, const json& delta) {
  MutexLock hold(_lock);
  // Comes before any argument is looked at, so with no case loaded even an unknown kind gets the
  // idle record and not an error.
  if (!_engine) return {idle_text()};
  std::string kind_text = json_text(kind);
  auto amount = parse_number(delta);
  if (amount) {
    _engine->manual_adjust(kind_text, *amount);
    return {_snapshot_locked()};
  }
  // A delta that is no number moves nothing. The care guard and the kind are judged first, as
  // the engine would; then the proctor is told why nothing moved.
  if (!_engine->care_assumed() || _engine->transferred()) return {_snapshot_locked()};
  // Checked here because manual_adjust, which gets the kind when the delta is a number, is skipped
  // on this path. An unknown kind is thrown as an error, while a bad delta only earns a notice.
  if (!Engine::is_adjust_kind(kind_text))
    throw CommandError(fmt::format("Unknown manual_adjust kind: {}", kind_text));
  return _with_notice(_snapshot_locked(),
                      fmt::format("Override not applied — delta {} is not a number", json_text(delta)));
}

Outcome Api::instructor_set(const json& kind, const json& value) {
  MutexLock hold(_lock);
  if (!_engine) return {idle_text()};
  // A false result means nothing was set. The next lines sort out why: before care is assumed or
  // after transfer the plain record is answer enough, and otherwise the proctor gets the notice.
  if (_engine->manual_set(json_text(kind), value)) return {_snapshot_locked()};
  if (!_engine->care_assumed() || _engine->transferred()) return {_snapshot_locked()};
  return _with_notice(_snapshot_locked(), "Override not applied — this case runs on its own; only a manual case is set by hand");
}

Outcome Api::fire_next_event() {
  MutexLock hold(_lock);
  if (!_engine) return {idle_text()};
  // An empty result means no event fired. As in instructor_set, the notice is added only while the
  // crew has care; outside that time the record comes back unchanged. skip_next_event follows the
  // same steps.
  if (!_engine->fire_next_event().empty()) return {_snapshot_locked()};
  if (!_engine->care_assumed() || _engine->transferred()) return {_snapshot_locked()};
  return _with_notice(_snapshot_locked(), "No timed event left to fire");
}

Outcome Api::skip_next_event() {
  MutexLock hold(_lock);
  if (!_engine) return {idle_text()};
  if (!_engine->skip_next_event().empty()) return {_snapshot_locked()};
  if (!_engine->care_assumed() || _engine->transferred()) return {_snapshot_locked()};
  return _with_notice(_snapshot_locked(), "No timed event left to skip");
}

RecordText Api::restart_sim() { return restart_outcome().result.record(); }

Outcome Api::restart_outcome() {
  MutexLock hold(_lock);
  if (!_engine) return {idle_text()};
  // A clearance check cannot be restarted: the command returns the current record with no notice,
  // and the run goes on.
  if (_engine->clearance_active()) return {_snapshot_locked()};
  // Paused before the file is read, unlike in _load_locked. If the reload fails, the old run stays
  // current but paused, and the notice says why.
  _engine->pause();
  try {
    CaseChecks checks;
    auto fresh = _new_engine(_scenario_path, checks);
    // Raised only after the build succeeded. From here the old engine's records are dropped and
    // the fresh engine's count. A failed build never gets this far, so the old run's records keep
    // counting.
    _generation->fetch_add(1);
    _engine = std::move(fresh);
    _checks = std::move(checks);
  } catch (const std::exception& e) {
    return _with_notice(_snapshot_locked(), fmt::format("Could not load {}: {}",
                                                        _scenario_path.filename().string(), e.what()));
  }
  return {_snapshot_locked(), nullptr, true};
}

RecordText Api::load_scenario(const json& filename) { return load_outcome(filename).result.record(); }

Outcome Api::load_outcome(const json& filename) {
  MutexLock hold(_lock);
  return _load_locked(filename);
}

// REQUIRES: _lock held. There are four ends: an empty or null name unloads the case; an unusable
// name returns the current record without a notice; a file that fails to load keeps the current
// run and adds a notice; a good file replaces the run and sets new_run.
Outcome Api::_load_locked(const json& filename) {
  std::string name = filename.is_null() ? "" : last_component(json_text(filename));
  if (name.empty()) {
    if (_engine) _engine->pause();
    // Raised even though no engine follows, so late records of the unloaded run are neither pushed
    // nor assessed.
    _generation->fetch_add(1);
    _engine.reset();
    _scenario_path.clear();
    _checks = {};
    return {idle_text()};
  }
  std::filesystem::path path = _scenarios_dir / name;
  std::error_code ec;
  // A NUL inside the name is refused because the system ends a path there: "a.txt", a NUL, then
  // ".json" would pass the ending test yet open "a.txt". With the error code, a missing file reads
  // as false instead of throwing.
  if (!ends_with_json(name) || name.find('\0') != std::string::npos ||
      !std::filesystem::is_regular_file(path, ec))
    return {_snapshot_locked()};
  std::shared_ptr<Engine> fresh;
  CaseChecks checks;
  try {
    // Built while the current run is still going, so a file that fails to load does not interrupt
    // it.
    fresh = _new_engine(path, checks);
  } catch (const std::exception& e) {
    return _with_notice(_snapshot_locked(), fmt::format("Could not load {}: {}", name, e.what()));
  }
  if (_engine) _engine->pause();
  _generation->fetch_add(1);
  _engine = std::move(fresh);
  // Kept for restart_outcome, which reads the file again from here, and for the file name in the
  // briefing.
  _scenario_path = path;
  _checks = std::move(checks);
  return {_snapshot_locked(), nullptr, true};
}

RecordText Api::begin_clearance(const json& filename, const json& medic_name, const json& fto_name) {
  return clearance_outcome(filename, medic_name, fto_name).result.record();
}

Outcome Api::clearance_outcome(const json& filename, const json& medic_name, const json& fto_name) {
  std::string medic = clean_name(medic_name);
  std::string fto = clean_name(fto_name);
  MutexLock hold(_lock);
  // Checked before the load, so a missing name leaves the current run in place.
  if (medic.empty() || fto.empty())
    return _with_notice(_snapshot_locked(),
                        "Clearance check needs a medic name and a field training officer name.");
  // Holding this reference matters for the comparison below: it keeps the old engine alive, so a
  // new one cannot be created at the same address and be mistaken for it.
  auto before = _engine;
  Outcome loaded = _load_locked(filename);
  // A check begins only on the call just loaded: when the load did not replace the engine (an
  // unusable name or a failed load), its record comes back as it is, notice and all.
  if (!_engine || _engine == before) return loaded;
  // The case stays loaded as an ordinary run. The notice builds a new outcome, so new_run has to
  // be set again or the caller would not learn that the engine was replaced.
  if (!_engine->has_pass_read()) {
    Outcome plain = _with_notice(std::move(loaded.result).record(), "This call is not in the clearance check.");
    plain.new_run = true;
    return plain;
  }
  _engine->activate_clearance(medic, fto);
  // Read afresh, because the record in `loaded` was taken before the check was activated.
  return {_snapshot_locked(), nullptr, true};
}

RecordText Api::record_ecg_read(const json& read_id) {
  return _with_engine([&](Engine& e) { e.record_ecg_read(read_id); });
}

RecordText Api::set_pump(const json& pump_id, const json& changes) {
  // Merged before the lock is taken, since this works on the arguments alone. Changes may be an
  // object or JSON text holding one; anything else becomes an empty set of changes.
  json merged = merge_changes(changes);
  std::string id = pump_id.is_null() ? "" : json_text(pump_id);
  return _with_engine([&](Engine& e) { e.set_pump(id, merged); });
}

RecordText Api::set_oxygen(const json& changes, const json& named) {
  json merged = merge_changes(changes, named);
  return _with_engine([&](Engine& e) { e.set_oxygen(merged); });
}

RecordText Api::set_room_air_spo2(const json& value) {
  return _with_engine([&](Engine& e) { e.set_room_air_spo2(value); });
}

RecordText Api::give_albuterol(const json& on) {
  return _with_engine([&](Engine& e) { e.set_albuterol_neb(on); });
}

RecordText Api::manage_airway(const json& action) {
  return _with_engine([&](Engine& e) { e.manage_airway(action); });
}

RecordText Api::tube_fault(const json& kind) {
  return _with_engine([&](Engine& e) { e.tube_fault(kind); });
}

RecordText Api::push_dose(const json& drug, const json& dose) {
  return _with_engine([&](Engine& e) { e.push_dose(drug, dose); });
}

RecordText Api::set_pads(const json& on) {
  return _with_engine([&](Engine& e) { e.set_pads(truthy(on)); });
}

RecordText Api::set_pacing(const json& changes, const json& named) {
  json merged = merge_changes(changes, named);
  // A setting that was not named reaches the engine as null, the same as one sent as null.
  auto field = [&](const char* key) { return merged.contains(key) ? merged[key] : json(nullptr); };
  return _with_engine([&](Engine& e) { e.set_pacing(field("on"), field("rate"), field("ma")); });
}

RecordText Api::set_cpr(const json& on) {
  return _with_engine([&](Engine& e) { e.set_cpr(truthy(on)); });
}

RecordText Api::cardiovert(const json& energy) {
  return _with_engine([&](Engine& e) { e.cardiovert(energy); });
}

RecordText Api::defibrillate(const json& energy) {
  return _with_engine([&](Engine& e) { e.defibrillate(energy); });
}

// The loaded run's model decides both catalogs (the clinical layer adds the blood products and its
// own pushes); with no case loaded, the written ones.
json Api::get_push_library() {
  MutexLock hold(_lock);
  return _engine ? _engine->push_catalog() : push_catalog();
}
json Api::get_drug_library() {
  MutexLock hold(_lock);
  return _engine ? _engine->drug_catalog() : drug_catalog();
}
json Api::get_device_catalog() { return device_catalog(); }

RecordText Api::set_vent(const json& changes) {
  MutexLock hold(_lock);
  if (!_engine) return idle_text();
  // Stricter than the pump, oxygen and pacing commands: JSON text is not parsed here, and anything
  // but an object throws. With no case loaded the idle record is returned before this test.
  if (!changes.is_object()) throw CommandError("set_vent needs an object of ventilator settings");
  _engine->set_vent(changes);
  return _snapshot_locked();
}

namespace {

// The names of the scenarios folder's files that the list offers, sorted by character code.
std::vector<std::string> scenario_file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable folder gives an empty list, not an error.
  if (!std::filesystem::is_directory(dir, ec)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (ends_with_json(name)) names.push_back(name);
  }
  // Directory order is unspecified, so sorting keeps the list stable. The comparison is by
  // character: "case10.json" comes before "case2.json", and "Z.json" before "a.json".
  std::sort(names.begin(), names.end());
  return names;
}

// The row of a case file, or nothing with `reason` saying why the file cannot give one.
std::optional<CaseRow> row_of(const std::filesystem::path& path, std::string& reason) {
  try {
    return read_case_file(path)->row.get();
  } catch (const std::exception& e) {
    reason = e.what();
    return std::nullopt;
  }
}

}  // namespace

// The counterpart of list_scenarios: both walk the same names and try row_of on each, and a file
// that gives no row is listed here with its reason. Neither touches the engine, so neither takes
// the lock.
json Api::list_scenario_problems() {
  json problems = json::array();
  for (const std::string& name : scenario_file_names(_scenarios_dir)) {
    std::string reason;
    if (!row_of(_scenarios_dir / name, reason)) problems.push_back({{"file", name}, {"reason", reason}});
  }
  return problems;
}

json Api::list_scenarios() {
  json rows = json::array();
  for (const std::string& name : scenario_file_names(_scenarios_dir)) {
    std::string reason;
    if (std::optional<CaseRow> row = row_of(_scenarios_dir / name, reason)) rows.push_back(row->to_json(name));
  }
  return rows;
}

json Api::get_scenario_briefing() {
  MutexLock hold(_lock);
  if (!_engine)
    return {{"id", ""}, {"title", ""}, {"briefing", ""}, {"file", ""}, {"loaded", false}};
  return _engine->briefing(_scenario_path.filename().string());
}

json Api::get_instructor_guide() {
  MutexLock hold(_lock);
  // With no case loaded or during a clearance check, the guide keeps its members but leaves them
  // empty, so a reader finds the same shape. Only how_to_run carries text, and only during a
  // check; briefing_proctor is added only when there is an engine.
  if (!_engine || _engine->clearance_active()) {
    json g = json::object();
    g["how_to_run"] = _engine ? "Clearance check. The sheet is written when care is transferred." : "";
    g["why_auto"] = "";
    g["objectives"] = json::array();
    g["success_criteria"] = json::array();
    g["bailout"] = "";
    g["open_state"] = json::object();
    g["events"] = json::array();
    if (_engine) g["briefing_proctor"] = "";
    return g;
  }
  return _engine->instructor_guide_payload();
}

json Api::get_physiology_why() {
  MutexLock hold(_lock);
  // A graded check shows the proctor no more of the model than its guide.
  if (!_engine || _engine->clearance_active()) return nullptr;
  return _engine->physiology_why();
}

json Api::get_objectives() {
  MutexLock hold(_lock);
  // Past this test _checks.live is set, because load and restart store the engine and its checks
  // together under the lock.
  if (!_engine || _engine->clearance_active()) return nullptr;
  json out = json::object();
  // The fault found in the case's success checks when it was loaded, or null when they were read
  // without one.
  out["problem"] = _checks.problem ? json(*_checks.problem) : json(nullptr);
  // What was pushed, then the state now: a run without pushes is judged on its present alone.
  json assessed = _checks.live->assess(_checks.criteria, _snapshot_locked(), *_engine);
  out["objectives"] = std::move(assessed["objectives"]);
  out["errors"] = std::move(assessed["errors"]);
  out["actions"] = std::move(assessed["actions"]);
  return out;
}

// ---- Helpers ----

json merge_changes(const json& changes, const json& named) {
  json base = changes;
  if (base.is_string()) {
    // With exceptions off, text that does not parse comes back as a discarded value, which the
    // next line turns into an empty object.
    base = json::parse(base.get<std::string>(), nullptr, /*allow_exceptions=*/false);
    if (base.is_discarded()) base = json::object();
  }
  json out = base.is_object() ? base : json::object();
  // Named values win over the base: changes {"rate":60} with named {"rate":80,"ma":50} give
  // {"rate":80,"ma":50}.
  if (named.is_object())
    for (auto it = named.begin(); it != named.end(); ++it) out[it.key()] = it.value();
  return out;
}

std::string push_script(const json& record) {
  // Works on a copy, so the caller's record does not gain the `loaded` member.
  json copy = record;
  copy["loaded"] = true;
  return push_script(RecordText{copy.dump(-1, ' ', false, json::error_handler_t::replace), RecordForm::reply});
}

std::string push_script(const RecordText& record) {
  // Text already in script form is used as it is; a reply-form record is converted first, so both
  // end in the same final step.
  if (record.form == RecordForm::script) return push_script_of_script_form(record.text);
  std::string script;
  append_script_form(script, record.text);
  return push_script_of_script_form(script);
}

}  // namespace tarnwell
