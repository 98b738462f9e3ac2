// The parts of the window program that need no display: its fixed settings, the page's address
// and which addresses it may reach, the messages the page posts, running one command for the
// page, and the slot that hands state pushes to the GTK main loop.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/api.h"

namespace tarnwell {

// Fixed window settings.
inline constexpr const char* WINDOW_TITLE =
    "Tarnwell \u2014 Corvane Critical Care Transport Simulator";
inline constexpr int WINDOW_WIDTH = 1440;  // restored size, pixels
inline constexpr int WINDOW_HEIGHT = 900;
inline constexpr int WINDOW_MIN_WIDTH = 1100;
inline constexpr int WINDOW_MIN_HEIGHT = 700;
inline constexpr bool WINDOW_START_MAXIMIZED = true;
inline constexpr const char* WINDOW_BACKGROUND = "#0B0F10";  // shown until the page paints

// The proctor's window: the same page in its proctor view, beside the trainee's window.
inline constexpr const char* PROCTOR_WINDOW_TITLE = "Tarnwell \u2014 Proctor station";
inline constexpr int PROCTOR_WINDOW_WIDTH = 900;
inline constexpr int PROCTOR_WINDOW_HEIGHT = 800;
inline constexpr const char* PROCTOR_VIEW_QUERY = "?view=proctor";

// The name under which the page posts to the program (window.webkit.messageHandlers.tarnwell,
// as bridge_script() spells it).
inline constexpr const char* MESSAGE_HANDLER = "tarnwell";

// The page's own address: the window serves the files of <resource folder>/web/ under this
// scheme and origin, so the page is one origin whose ES modules load (they do not from file://).
// The scheme is secure and CORS-enabled in the window's web context (module scripts are fetched
// in CORS mode).
inline constexpr const char* PAGE_SCHEME = "tarnwell";
inline constexpr const char* PAGE_ORIGIN = "tarnwell://app";

// The page's only sources: files of its own origin, and data: and blob: URLs made by the page
// itself. No inline script or style, nothing from a network or from other files of the machine.
// The page may narrow this further in its own policy.
inline constexpr const char* PAGE_CONTENT_SECURITY_POLICY =
    "default-src 'self' data: blob:; script-src 'self'; style-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// PAGE_ORIGIN + "/index.html".
std::string page_uri();

// Whether the page may navigate to (or load a frame from) `uri`: an address of the page's own
// origin, or about:blank. Which file an address names, if any, is page_file's to decide.
bool is_allowed_uri(std::string_view uri);

// The file of `web_dir` that `uri` names: PAGE_ORIGIN + "/" + a path, its query and fragment
// ignored, "/" naming index.html. Nullopt unless the path decodes cleanly (no malformed escape,
// no NUL), has no "." or ".." segment (encoded or not) and no empty one, and names a regular file
// that lies inside `web_dir` once every symbolic link of both is followed: a link that leads out
// of the folder is refused, one that stays in it is served.
std::optional<std::filesystem::path> page_file(std::string_view uri,
                                               const std::filesystem::path& web_dir);

// The MIME type a page file is served with, from its extension (any case): text/html,
// text/javascript (.js, .mjs), text/css, image/svg+xml, application/json, the font and image
// types; application/octet-stream for anything else, which the window will not show.
const char* page_mime_type(const std::filesystem::path& file);

// The script injected at document start of every page: defines window.bridge with call(name,
// ...args), ready(), proctor() (asks the program to show the proctor's window) and relay(value)
// (hands a JSON value to the page of the other window, as onStationMessage(value)), all returning
// Promises.
const char* bridge_script();

// How WebKit draws the page. Without a GPU, WebKit's accelerated compositing runs in software GL,
// where every changed frame of the monitor costs the web process several times what drawing the
// page without compositing costs (docs/performance.md); with a GPU, WebKit's default stands.
enum class Compositing { webkit_default, off };

// The environment variable that overrides the choice: "on" keeps WebKit's default, "off" turns
// compositing off, whatever the machine has. For measuring one mode against the other.
inline constexpr const char* COMPOSITING_ENV = "TARNWELL_COMPOSITING";

// What the program reads about the machine's graphics once, at start-up, before any GL is loaded.
struct GraphicsFacts {
  std::string override_value;    // COMPOSITING_ENV's value; empty when unset
  bool render_node = false;      // a DRM render node (/dev/dri/renderD*) exists: a GPU can render
  std::string libgl_software;    // LIBGL_ALWAYS_SOFTWARE's value: Mesa renders in software when true
  std::string gallium_driver;    // GALLIUM_DRIVER's value: llvmpipe, softpipe and swrast are software
};
GraphicsFacts read_graphics_facts();

// Off when overridden so, or when GL would render in software: no render node (no GPU the
// program may use), or Mesa told to use a software driver. WebKit's default when overridden so,
// or when a GPU is there. An override that is neither "on" nor "off" is ignored.
Compositing choose_compositing(const GraphicsFacts& facts);

// The command only the window answers: save_file(suggested_name, text) shows the save dialog and
// writes `text` (UTF-8) where the user chose. The program writes no file on its own: this is the
// one way a file is written, always through the user's choice.
inline constexpr const char* SAVE_FILE_COMMAND = "save_file";

// One message the page posted, parsed from its JSON text.
struct BridgeMessage {
  enum class Kind { ready, call, proctor, relay, invalid };
  Kind kind = Kind::invalid;
  std::string name;                // the command, for a call
  json args = json::array();       // its positional arguments, for a call; the value, for a relay
  std::string error;               // why the message is not understood, when invalid
};
BridgeMessage parse_bridge_message(std::string_view json_text);

// The outcome of one command: the result as JSON text (UTF-8), or the error text for the page.
struct CommandOutcome {
  bool ok = false;
  std::string text;
};
// Runs a command; never throws. CommandError and every other exception become an error outcome.
CommandOutcome run_command(Api& api, std::string_view name, const json& args);

// The state record a command's result (its JSON text) carries, as JSON text: the result itself, or
// the "result" of a with_notice answer; only a record of a loaded case (a push always has one).
// Nullopt for any other result.
std::optional<std::string> loaded_record_of(const std::string& result_text);

// The script that hands a relayed value to a page: "window.onStationMessage && ..." with the
// value's JSON text as an ASCII string literal that the page parses.
std::string relay_script(const json& value);

// Hands state pushes from any thread to the GTK main loop, keeping only the latest when the loop
// falls behind: every record is complete, so an older one that was never shown is worth nothing.
// Pushes count only while the page has said it is ready; closing drops them for good.
//
// Thread safety: `_lock` guards every field; all members may be called from any thread.
class PushSlot {
 public:
  // Whether a push offered now would be kept (a cheap check before building the script).
  bool accepting();
  // Keeps `script` as the pending push, replacing an older one. Returns true when the caller must
  // schedule a delivery on the main loop, false when one is already scheduled or the push was
  // dropped.
  bool offer(std::string script);
  // Called by the scheduled delivery: the pending script, if any. A later offer schedules anew.
  std::optional<std::string> take();
  // The page said it is ready (true), or a new page started loading (false: pushes are dropped
  // until it is ready).
  void set_ready(bool ready);
  // The window is gone: from now on every push is dropped.
  void close();

 private:
  std::mutex _lock;
  bool _ready = false;                   // guarded by _lock
  bool _closed = false;                  // guarded by _lock
  bool _scheduled = false;               // guarded by _lock
  std::optional<std::string> _pending;   // guarded by _lock
};

}  // namespace tarnwell
