// tarnwell_window_driver: the program's own window, page and command table, driven by an
// end-to-end test (tests/app/window_flow.test.mjs) through stdin and stdout. A test program only:
// it is not installed, and the shipped `tarnwell` has no way in like this one.
//
// Usage: tarnwell_window_driver --resources DIR   (DIR holds web/ and scenarios/)
//
// One JSON object a line on stdin, each answered by one line on stdout with the same "id":
//   {"id": 1, "op": "eval", "body": "return document.title"}
//       Runs `body` as the body of an async function in the page. Answers {"ok": true, "json":
//       TEXT}, TEXT being the page's own JSON.stringify of the result (null for undefined), so
//       that keys reach the test in the order the page holds them; or {"ok": false, "error"}.
//   {"id": 2, "op": "keys", "keys": ["Tab", "a", "shift+Tab", "Return"]}
//       Presses each key through the X server's test extension, as a keyboard would, with the
//       window focused. Names are X key names or single characters.
//   {"id": 3, "op": "type", "text": "0.1"}           Types each character.
//   {"id": 4, "op": "click", "x": 10, "y": 20}       A left click at page coordinates.
//   {"id": 5, "op": "shot", "path": "/tmp/a.png"}    Saves what the web view shows as PNG.
//   {"id": 7, "op": "resize", "width": 1100, "height": 700}   Resizes the window, as a person
//       dragging its corner would; the page sees the new size a little later.
//   {"id": 6, "op": "close"}  Closes the window as its close button would; the program then ends
//       with status 0. The end of stdin does the same.
// Every op but close may name "window": "proctor" to act on the proctor's window (opened from the
// trainee's page) instead of the trainee's; it fails while that window was never opened.
//   {"id": 9, "op": "key_down", "key": "g"}, then {"id": 10, "op": "key_up", "key": "g"}: holds a
//       key (no modifiers) until it is let go, as a finger would.
//   {"id": 8, "op": "proctor_shown"}  Answers {"ok": true, "shown": BOOL}: whether the proctor's
//       window exists and is shown.
//   {"id": 11, "op": "save_dialog"}  Answers {"ok": true, "open": BOOL, "folder": PATH or null}:
//       whether the program's save dialog is showing, and the folder it shows. With "folder" (and
//       the dialog showing) it goes to that folder, which it shows once it has read it; with
//       "name" it types that file name and presses Save, as a person would.
// Input events return at once: the page handles them later, so the test waits for what follows.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/webview.h"
#include "bridge/api.h"

namespace {

using tarnwell::json;

tarnwell::Station* g_station = nullptr;
// The window the current request acts on.
tarnwell::PageWindow* g_window = nullptr;

void answer(const json& id, json fields) {
  json line = {{"id", id}};
  for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---- Scripts ----

struct EvalCall {
  json id;
};

void on_eval_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error);
  if (!value) {
    answer(call->id, {{"ok", false}, {"error", error ? error->message : "script failed"}});
    if (error) g_error_free(error);
    return;
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    answer(call->id, {{"ok", true}, {"json", text}});
    g_free(text);
  } else {
    answer(call->id, {{"ok", false}, {"error", "the script's result is not JSON text"}});
  }
  g_object_unref(value);
}

void run_script(const json& id, const std::string& body) {
  WebKitWebView* view = g_window->view();
  if (!view) {
    answer(id, {{"ok", false}, {"error", "the window is gone"}});
    return;
  }
  std::string wrapped = "const result = await (async () => {\n" + body +
                        "\n})();\nreturn result === undefined ? 'null' : JSON.stringify(result);";
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_eval_done,
                                                 new EvalCall{id});
}

// ---- Input ----

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Gives the window the keyboard, as a window manager would when the user clicks it.
void focus_window() {
  GdkWindow* gdk = gtk_widget_get_window(g_window->window());
  if (!gdk) return;
  Display* dpy = x_display();
  XRaiseWindow(dpy, gdk_x11_window_get_xid(gdk));
  XSetInputFocus(dpy, gdk_x11_window_get_xid(gdk), RevertToParent, CurrentTime);
  gtk_widget_grab_focus(GTK_WIDGET(g_window->view()));
}

// The save dialog the program has showing (without a desktop portal, GTK shows its own chooser
// dialog for a native one), or null.
GtkFileChooser* save_dialog() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  g_list_free(windows);
  return found;
}

void press(KeyCode code, bool down) { XTestFakeKeyEvent(x_display(), code, down, CurrentTime); }

// Presses one key: "Tab", "a", "A", "period", "shift+Tab", "ctrl+a". False for an unknown name.
bool press_key(const std::string& spec) {
  Display* dpy = x_display();
  std::vector<KeyCode> held;
  std::string name = spec;
  for (size_t plus; name.size() > 1 && (plus = name.find('+')) != std::string::npos;) {
    std::string mod = name.substr(0, plus);
    name = name.substr(plus + 1);
    const char* sym = mod == "shift" ? "Shift_L" : mod == "ctrl" ? "Control_L"
                    : mod == "alt"   ? "Alt_L"   : nullptr;
    if (!sym) return false;
    held.push_back(XKeysymToKeycode(dpy, XStringToKeysym(sym)));
  }
  KeySym sym = name.size() == 1 ? static_cast<KeySym>(static_cast<unsigned char>(name[0]))
                                : XStringToKeysym(name.c_str());
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) return false;
  // A character on the key's shifted level needs Shift held.
  if (XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym)
    held.push_back(XKeysymToKeycode(dpy, XK_Shift_L));
  for (KeyCode m : held) press(m, true);
  press(code, true);
  press(code, false);
  for (auto m = held.rbegin(); m != held.rend(); ++m) press(*m, false);
  XFlush(dpy);
  return true;
}

// Presses or lets go of one key named as press_key names it, without modifiers.
bool hold_key(const std::string& name, bool down) {
  Display* dpy = x_display();
  KeySym sym = name.size() == 1 ? static_cast<KeySym>(static_cast<unsigned char>(name[0]))
                                : XStringToKeysym(name.c_str());
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) return false;
  press(code, down);
  XFlush(dpy);
  return true;
}

void click(int x, int y) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(g_window->view()));
  int ox = 0, oy = 0;
  gdk_window_get_origin(gdk, &ox, &oy);
  Display* dpy = x_display();
  XTestFakeMotionEvent(dpy, -1, ox + x, oy + y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

struct ShotCall {
  json id;
  std::string path;
};

void on_snapshot_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShotCall> call(static_cast<ShotCall*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result,
                                                                 &error);
  if (!surface) {
    answer(call->id, {{"ok", false}, {"error", error ? error->message : "no snapshot"}});
    if (error) g_error_free(error);
    return;
  }
  cairo_status_t status = cairo_surface_write_to_png(surface, call->path.c_str());
  cairo_surface_destroy(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    answer(call->id, {{"ok", true}});
  } else {
    answer(call->id, {{"ok", false}, {"error", cairo_status_to_string(status)}});
  }
}

// What the web view shows, as WebKit renders it from the page's current state: a grab of the
// screen could still hold an older frame.
void screenshot(const json& id, const std::string& path) {
  webkit_web_view_get_snapshot(g_window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot_done,
                               new ShotCall{id, path});
}

// ---- Requests ----

void handle(const std::string& line) {
  json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) {
    answer(nullptr, {{"ok", false}, {"error", "not a JSON object: " + line}});
    return;
  }
  json id = request.value("id", json());
  std::string op = request.value("op", "");
  g_window = &g_station->trainee();
  if (request.value("window", "") == "proctor") {
    g_window = g_station->proctor();
    if (!g_window || !g_window->window()) {
      answer(id, {{"ok", false}, {"error", "the proctor's window is not open"}});
      return;
    }
  }
  try {
    if (op == "proctor_shown") {
      tarnwell::PageWindow* p = g_station->proctor();
      answer(id, {{"ok", true}, {"shown", p != nullptr && p->shown()}});
    } else if (op == "eval") {
      run_script(id, request.at("body").get<std::string>());
    } else if (op == "keys" || op == "type") {
      focus_window();
      std::vector<std::string> keys;
      if (op == "keys") {
        keys = request.at("keys").get<std::vector<std::string>>();
      } else {
        for (char c : request.at("text").get<std::string>()) keys.emplace_back(1, c);
      }
      for (const std::string& k : keys) {
        if (!press_key(k)) {
          answer(id, {{"ok", false}, {"error", "unknown key " + k}});
          return;
        }
      }
      answer(id, {{"ok", true}});
    } else if (op == "key_down" || op == "key_up") {
      focus_window();
      if (!hold_key(request.at("key").get<std::string>(), op == "key_down")) {
        answer(id, {{"ok", false}, {"error", "unknown key"}});
        return;
      }
      answer(id, {{"ok", true}});
    } else if (op == "click") {
      focus_window();
      click(request.at("x").get<int>(), request.at("y").get<int>());
      answer(id, {{"ok", true}});
    } else if (op == "resize") {
      gtk_window_resize(GTK_WINDOW(g_window->window()), request.at("width").get<int>(),
                        request.at("height").get<int>());
      answer(id, {{"ok", true}});
    } else if (op == "save_dialog") {
      GtkFileChooser* chooser = save_dialog();
      json folder = nullptr;
      if (chooser) {
        if (request.contains("folder"))
          gtk_file_chooser_set_current_folder(chooser, request.at("folder").get<std::string>().c_str());
        if (char* shown = gtk_file_chooser_get_current_folder(chooser)) {
          folder = std::string(shown);
          g_free(shown);
        }
        if (request.contains("name")) {
          gtk_file_chooser_set_current_name(chooser, request.at("name").get<std::string>().c_str());
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        }
      }
      answer(id, {{"ok", true}, {"open", chooser != nullptr}, {"folder", folder}});
    } else if (op == "shot") {
      screenshot(id, request.at("path").get<std::string>());
    } else if (op == "close") {
      answer(id, {{"ok", true}});
      if (g_window == &g_station->trainee()) {
        g_station->close();
      } else {
        g_window->close();
      }
    } else {
      answer(id, {{"ok", false}, {"error", "unknown op " + op}});
    }
  } catch (const std::exception& e) {
    answer(id, {{"ok", false}, {"error", e.what()}});
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  for (;;) {
    char* text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL) {
      std::string line(text, length);
      g_free(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!line.empty()) handle(line);
      continue;
    }
    g_free(text);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    g_station->close();  // end of input: the test is done with us
    return G_SOURCE_REMOVE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path resources;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--resources") == 0) resources = argv[i + 1];
  if (resources.empty()) {
    std::fputs("usage: tarnwell_window_driver --resources DIR\n", stderr);
    return 2;
  }
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  g_set_prgname("tarnwell");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("tarnwell_window_driver: no display (run under xvfb-run)\n", stderr);
    return 1;
  }

  // As the program builds them: a real clock, unseeded noise, pushes through the window.
  g_station = new tarnwell::Station(resources);
  g_window = &g_station->trainee();
  tarnwell::ApiOptions options;
  options.resource_dir = resources;
  options.real_clock = true;
  options.push_form = tarnwell::RecordForm::script;
  options.push = [](const tarnwell::RecordText& record) { g_station->push_state(record); };
  auto* api = new tarnwell::Api(std::move(options));

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);

  g_station->open(*api);
  gtk_main();
  try {
    api->pause_sim();
  } catch (...) {
  }
  return 0;
}
