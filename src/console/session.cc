/*
 * Carries out one console command per input line and answers it with one JSON line. handle_line
 * checks the line's form and passes the command to _run, which handles a few names itself and
 * sends the rest to the Api. An exception from _run becomes an error reply, so a failed command
 * does not end the session; only `quit` clears the flag that handle_line returns. Replies go
 * through LineWriter, whose lock keeps them whole among lines from other threads.
 */
#include "console/session.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace tarnwell {

namespace {

json ok(json result) { return {{"ok", true}, {"result", std::move(result)}}; }
json fail(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// A non-negative whole count from a console command, or an error text.
bool read_count(const json& line, const char* key, long long dflt, long long& out, std::string& err) {
  // A missing key gives the default; on a bad value `out` is left unset and only `err` is filled.
  if (!line.contains(key)) {
    out = dflt;
    return true;
  }
  const json& v = line[key];
  // 2^63: no long long holds this or any larger count, and converting one to it is undefined.
  constexpr double kUncountable = 9223372036854775808.0;
  // The range tests must stand before the conversion to long long, which is undefined for a value
  // that does not fit. The last test refuses fractions: 2.0 converts to 2 and passes, 2.5 converts
  // to 2 and differs.
  if (!v.is_number() || v.get<double>() < 0 || v.get<double>() >= kUncountable ||
      v.get<double>() != static_cast<double>(v.get<long long>())) {
    err = fmt::format("{} must be a whole number of 0 or more", key);
    return false;
  }
  out = v.get<long long>();
  return true;
}

}  // namespace

// Bytes that are not valid UTF-8 are replaced, where the default handler would throw. An indent of
// -1 keeps the value on one line.
void LineWriter::write(const json& value) { write_text(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

void LineWriter::write_text(std::string text) {
  // Joined to the text before the lock is taken, so text and newline go out in a single write.
  text += '\n';
  std::lock_guard<std::mutex> hold(_lock);
  _out.write(text.data(), static_cast<std::streamsize>(text.size()));
  _out.flush();
}

ConsoleSession::ConsoleSession(Api& api, LineWriter& out, std::ostream& diagnostics,
                               std::function<void(double seconds)> sleep)
    : _api(api), _out(out), _diagnostics(diagnostics), _sleep(std::move(sleep)) {}

bool ConsoleSession::handle_line(std::string_view text) {
  std::string owned(text);
  if (trim(owned).empty()) return true;
  json line = json::parse(owned, nullptr, /*allow_exceptions=*/false);
  if (line.is_discarded() || !line.is_object()) {
    _out.write(fail("Each line must be one JSON object"));
    return true;
  }
  // A missing cmd reads as null and gets the same reply as one that is not text.
  json cmd = line.value("cmd", json());
  if (!cmd.is_string()) {
    _out.write(fail("Unknown command: " + json_text(cmd)));
    return true;
  }
  std::string name = cmd.get<std::string>();
  bool go_on = true;
  try {
    _run(name, line, go_on);
  } catch (const CommandError& e) {
    _out.write(fail(e.what()));
  } catch (const std::exception& e) {
    _diagnostics << fmt::format("tarnwell-console: {} failed: {}\n", name, e.what()) << std::flush;
    _out.write(fail(fmt::format("{} failed: {}", name, e.what())));
  }
  return go_on;
}

// Each branch writes its reply as its last act, so a command that throws earlier has written
// nothing and handle_line's error line is the only answer.
void ConsoleSession::_run(const std::string& name, const json& line, bool& go_on) {
  if (name == "quit") {
    _out.write(ok(nullptr));
    go_on = false;
  } else if (name == "tick") {
    long long n;
    std::string err;
    if (!read_count(line, "n", 1, n, err)) {
      _out.write(fail(err));
      return;
    }
    // The engine is looked up for each tick. Without one the ticks do nothing, and the state
    // record is still the reply.
    for (long long i = 0; i < n; ++i)
      if (auto engine = _api.current_engine()) engine->wake();
    _write_ok_record();
  } else if (name == "sleep") {
    json s = line.value("seconds", json(0));
    // Written as a negated comparison so that NaN is refused too.
    if (!s.is_number() || !(s.get<double>() >= 0)) {
      _out.write(fail("seconds must be a number of 0 or more"));
      return;
    }
    _sleep(s.get<double>());
    _out.write(ok(nullptr));
  } else if (name == "inspect") {
    auto engine = _api.current_engine();
    _out.write(ok(engine ? engine->inspect() : json(nullptr)));
  } else if (name == "get_state" && (!line.contains("args") || line["args"] == json::array())) {
    _write_ok_record();
  } else {
    json args = line.contains("args") ? line["args"] : json::array();
    // The answer's text as it is: a state record is written once, never read back and dumped.
    _out.write_text("{\"ok\":true,\"result\":" + _api.answer(name, args).text() + "}");
  }
}

// The state record's reply, written from the record's text without reading it back.
void ConsoleSession::_write_ok_record() { _out.write_text("{\"ok\":true,\"result\":" + _api.state_text().text + "}"); }

}  // namespace tarnwell
