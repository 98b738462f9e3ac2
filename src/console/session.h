// The line protocol of tarnwell-console (docs/console.md): one JSON command per input line, one
// JSON result per line out, pushes between them. The program's main loop and the protocol's fuzz
// target both run lines through ConsoleSession, so they cannot drift apart.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "bridge/api.h"

namespace tarnwell {

// Writes whole JSON lines to a stream, one at a time, whichever thread writes them (results come
// from the reading thread, pushes from a tick thread with --real-clock). Flushes after each line.
//
// Thread safety: `_lock` guards the stream.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : _out(out) {}
  void write(const json& value);
  // Writes one line of JSON text as it is.
  void write_text(std::string text);

 private:
  std::mutex _lock;
  std::ostream& _out;  // guarded by _lock
};

class ConsoleSession {
 public:
  // `sleep` carries out the `sleep` command (sleep_seconds unless a caller must not wait);
  // `diagnostics` receives a line for every command that fails with an unexpected exception.
  ConsoleSession(Api& api, LineWriter& out, std::ostream& diagnostics,
                 std::function<void(double seconds)> sleep = sleep_seconds);

  // Handles one input line (without its newline) and writes its result line. Blank lines are
  // skipped. Returns false once `quit` has been answered: no further line is read.
  bool handle_line(std::string_view text);

 private:
  void _run(const std::string& name, const json& line, bool& go_on);
  void _write_ok_record();

  Api& _api;
  LineWriter& _out;
  std::ostream& _diagnostics;
  const std::function<void(double)> _sleep;
};

}  // namespace tarnwell
