/*
 * Does the window's work that needs no display: maps page addresses to files, picks the
 * compositing mode, turns the page's JSON messages into commands and carries state scripts between
 * threads. A posted message goes through parse_bridge_message, and a call then goes to
 * run_command, whose JSON text both answers the page and feeds loaded_record_of. Pushes travel
 * apart from this through PushSlot, the one piece with shared state: set_ready(true) must come
 * before an offer counts, and each offer that returns true must be followed by one take on the
 * main loop.
 */
#include "app/page_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

namespace tarnwell {

namespace {

// Returns -1 for a non-digit because 0 is itself a valid digit; percent_decode tests for a
// negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it before
    // text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // For "%2F", 2 * 16 + 15 = 47, which is '/'. The decoded byte goes straight to the output and
    // is not scanned again, so "%2541" yields "%41", not "A".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Whether `path` is `dir` or lies below it, comparing whole components.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  // Comparing components rather than characters keeps /srv/web2 from counting as inside /srv/web.
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // the trailing "" of a folder written with a final slash
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

std::string page_uri() { return std::string(PAGE_ORIGIN) + "/index.html"; }

bool is_allowed_uri(std::string_view uri) {
  if (uri == "about:blank") return true;
  const std::string_view origin = PAGE_ORIGIN;
  return uri.substr(0, origin.size()) == origin && uri.size() > origin.size() &&
         uri[origin.size()] == '/';
}

std::optional<std::filesystem::path> page_file(std::string_view uri,
                                               const std::filesystem::path& web_dir) {
  if (!is_allowed_uri(uri) || uri == "about:blank") return std::nullopt;
  std::string_view encoded = uri.substr(std::string_view(PAGE_ORIGIN).size());
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
  // name instead of starting a query.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto decoded = percent_decode(encoded);
  if (!decoded) return std::nullopt;
  std::string_view path = *decoded;
  if (path == "/") path = "/index.html";
  // Every segment must name a file or folder: no "." or "..", no empty one (a doubled or final
  // slash), so nothing is left for normalising to remove.
  std::filesystem::path relative;
  // Splitting works on the decoded text, so "%2e%2e" and "%2F" are seen as ".." and a separator.
  // The loop runs while at <= size so that a final slash is caught: "/a/" reaches at = 3 with size
  // 3 and yields an empty segment, while "/a" ends with at = 3 past size 2.
  for (size_t at = 1; at <= path.size();) {
    size_t end = std::min(path.find('/', at), path.size());
    std::string_view segment = path.substr(at, end - at);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    relative /= std::string(segment);
    at = end + 1;
  }
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(web_dir, ec);
  if (ec) return std::nullopt;
  // canonical follows symbolic links and fails if the file doesn't exist, so the containment test
  // below compares real locations. The root is resolved the same way; otherwise a web folder
  // reached through a link would never match its own files.
  const std::filesystem::path file = std::filesystem::canonical(root / relative, ec);
  if (ec || !is_within(file, root) || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

const char* page_mime_type(const std::filesystem::path& file) {
  struct Type {
    std::string_view extension;
    const char* mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},     {".svg", "image/svg+xml"},  {".json", "application/json"},
      {".png", "image/png"},    {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".woff", "font/woff"},   {".ttf", "font/ttf"},       {".otf", "font/otf"},
      {".txt", "text/plain"},
  };
  std::string extension = file.extension().string();
  // The cast to unsigned char matters: tolower is undefined for negative values, which a non-ASCII
  // byte gives where char is signed.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Type& t : kTypes)
    if (t.extension == extension) return t.mime;
  return "application/octet-stream";
}

// A relay of undefined is sent as null because JSON.stringify drops undefined members, and without
// its relay key the message would be rejected.
const char* bridge_script() {
  // Kept in step with parse_bridge_message: {cmd, args} for a command, {ready: true} for ready,
  // {proctor: true} for the proctor's window, {relay: value} for the other window's page.
  // Messages and results cross to the program and back as JSON text: a structured value crosses
  // WebKit's process boundary as a dictionary that does not keep its keys' order, and the order
  // of a record's keys is the engine's to choose.
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.tarnwell;
  const post = (message) => handler
      ? handler.postMessage(JSON.stringify(message))
      : Promise.reject(new Error("The program's bridge is not available"));
  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));
  const bridge = Object.freeze({
    call(name, ...args) {
      return post({cmd: String(name), args: args})
          .then((text) => JSON.parse(text), (e) => { throw asError(e); });
    },
    ready() {
      return post({ready: true}).then(() => undefined, (e) => { throw asError(e); });
    },
    proctor() {
      return post({proctor: true}).then(() => undefined, (e) => { throw asError(e); });
    },
    relay(value) {
      return post({relay: value === undefined ? null : value})
          .then(() => undefined, (e) => { throw asError(e); });
    },
  });
  Object.defineProperty(window, "bridge", {value: bridge, enumerable: true});
})();)JS";
}

namespace {

// An unset variable and an empty one give the same result.
std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Mesa's reading of a boolean variable: 1, y, yes and true (any case) are true.
bool mesa_true(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "1" || value == "y" || value == "yes" || value == "true";
}

}  // namespace

GraphicsFacts read_graphics_facts() {
  GraphicsFacts facts;
  facts.override_value = env_value(COMPOSITING_ENV);
  facts.libgl_software = env_value("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env_value("GALLIUM_DRIVER");
  std::error_code ec;
  // With the error_code overload, a missing or unreadable /dev/dri gives an empty iteration
  // instead of an exception, leaving render_node false.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) {
      facts.render_node = true;
      break;
    }
  }
  return facts;
}

// The override is tested first, so "on" wins even with no render node. Otherwise one sign of
// software rendering is enough: a render node with GALLIUM_DRIVER=llvmpipe still turns compositing
// off.
Compositing choose_compositing(const GraphicsFacts& facts) {
  if (facts.override_value == "on") return Compositing::webkit_default;
  if (facts.override_value == "off") return Compositing::off;
  const std::string& g = facts.gallium_driver;
  bool software = !facts.render_node || mesa_true(facts.libgl_software) || g == "llvmpipe" ||
                  g == "softpipe" || g == "swrast";
  return software ? Compositing::off : Compositing::webkit_default;
}

// The keys are tested in a fixed order and the first match decides: {ready: true, cmd: "x"} is a
// ready message, while {ready: false, cmd: "x"} goes on to be a call. Text that doesn't parse
// gives a discarded value, which isn't an object, so it ends as invalid without throwing.
BridgeMessage parse_bridge_message(std::string_view json_text) {
  BridgeMessage m;
  json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    m.error = "Bridge message must be an object";
    return m;
  }
  if (doc.contains("ready") && doc["ready"] == true) {
    m.kind = BridgeMessage::Kind::ready;
    return m;
  }
  if (doc.contains("proctor") && doc["proctor"] == true) {
    m.kind = BridgeMessage::Kind::proctor;
    return m;
  }
  if (doc.contains("relay")) {
    m.kind = BridgeMessage::Kind::relay;
    m.args = doc["relay"];
    return m;
  }
  if (!doc.contains("cmd") || !doc["cmd"].is_string()) {
    m.error = "Bridge message names no command";
    return m;
  }
  m.kind = BridgeMessage::Kind::call;
  m.name = doc["cmd"].get<std::string>();
  // Anything but an array is handed on as it is: the command table reports it.
  if (doc.contains("args")) m.args = doc["args"];
  return m;
}

// The window runs this on a detached thread, where an escaping exception would end the whole
// process.
CommandOutcome run_command(Api& api, std::string_view name, const json& args) {
  try {
    return {true, api.call_text(name, args)};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "Command failed"};
  }
}

std::optional<std::string> loaded_record_of(const std::string& result_text) {
  json doc = json::parse(result_text, nullptr, /*allow_exceptions=*/false);
  // Both keys are required before "result" is unwrapped; a plain record is examined as it stands.
  bool wrapped = doc.is_object() && doc.contains("result") && doc.contains("notice");
  const json& record = wrapped ? doc["result"] : doc;
  if (!record.is_object() || !record.contains("log") || !record.contains("loaded") ||
      record["loaded"] != true)
    return std::nullopt;
  if (!wrapped) return result_text;  // as the engine wrote it
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string relay_script(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // The second dump quotes the JSON text as a string: {"a":1} becomes "{\"a\":1}", which
  // JSON.parse in the page turns back into the value. Escaping to ASCII leaves no raw character
  // that could break the script literal.
  std::string literal = json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  return "window.onStationMessage && window.onStationMessage(JSON.parse(" + literal + "))";
}

// The answer may be out of date as soon as the lock is released, so offer tests the same flags
// again.
bool PushSlot::accepting() {
  std::lock_guard<std::mutex> hold(_lock);
  return _ready && !_closed;
}

// Two offers before a take give true then false: the second replaces the script, and the delivery
// already queued carries it.
bool PushSlot::offer(std::string script) {
  std::lock_guard<std::mutex> hold(_lock);
  if (!_ready || _closed) return false;
  _pending = std::move(script);
  if (_scheduled) return false;
  _scheduled = true;
  return true;
}

std::optional<std::string> PushSlot::take() {
  std::lock_guard<std::mutex> hold(_lock);
  // Cleared even when nothing is pending, or later offers would go on returning false and no
  // delivery would be scheduled again.
  _scheduled = false;
  return std::exchange(_pending, std::nullopt);
}

void PushSlot::set_ready(bool ready) {
  std::lock_guard<std::mutex> hold(_lock);
  _ready = ready;
  // _scheduled is left alone because a queued delivery still runs: it finds nothing, or takes a
  // script offered after the page became ready again.
  if (!ready) _pending.reset();
}

// There is no way back: set_ready(true) afterwards does not reopen the slot, since offer also
// checks _closed.
void PushSlot::close() {
  std::lock_guard<std::mutex> hold(_lock);
  _closed = true;
  _pending.reset();
}

}  // namespace tarnwell
