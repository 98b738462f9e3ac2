// tarnwell: the simulator's desktop window. Takes no arguments and reads no settings: the page
// and the scenarios come from the resource folder beside the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <glib-unix.h>

#include "app/webview.h"
#include "bridge/api.h"

namespace {

gboolean close_on_signal(gpointer station) {
  static_cast<tarnwell::Station*>(station)->close();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  // These open remote inspection of the page even with developer extras off. They must be gone
  // before the first web context exists.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");

  // Names the window class (tarnwell, Tarnwell) that the desktop entry matches.
  g_set_prgname("tarnwell");
  g_set_application_name(tarnwell::APP_TITLE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs(
        "tarnwell: no display available \u2014 set DISPLAY or run under a desktop session\n",
        stderr);
    return 1;
  }

  const std::filesystem::path resource_dir = tarnwell::default_resource_dir();

  // The windows and the Api live until the process ends and are never destroyed: tick threads and
  // command threads are detached and may still reach them while the process exits.
  auto* station = new tarnwell::Station(resource_dir);
  tarnwell::ApiOptions options;
  options.resource_dir = resource_dir;
  options.real_clock = true;  // engines tick on their own threads; noise stays unseeded
  options.push_form = tarnwell::RecordForm::script;
  options.push = [station](const tarnwell::RecordText& record) { station->push_state(record); };
  auto* api = new tarnwell::Api(std::move(options));

  // A polite end from outside (a session logging out, a test) closes the window like the user.
  g_unix_signal_add(SIGTERM, close_on_signal, station);
  g_unix_signal_add(SIGINT, close_on_signal, station);

  station->open(*api);
  gtk_main();

  // The trainee's window is gone and drops every push; stop the clock so no tick runs while we exit.
  try {
    api->pause_sim();
  } catch (...) {
  }
  return 0;
}
