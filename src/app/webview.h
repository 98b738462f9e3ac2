// The program's one window: a GTK window holding a WebKit web view that shows the page, and the
// bridge between the page's script and the command table.
//
// Threads: the window, the web view and the replies to the page live on the GTK main thread.
// Commands run on threads of their own; `push_state` may be called from any thread. Both hand
// their results back through the main loop, so the main loop never waits for a command.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/page_bridge.h"
#include "bridge/api.h"

namespace tarnwell {

// Which view of the page a window shows: the crew's, or the proctor's (the page's proctor view,
// which holds the guide, the timeline and the proctor's controls).
enum class View { trainee, proctor };

class PageWindow {
 public:
  // Builds the window and its web view, not yet shown. `resource_dir` holds web/index.html; the
  // page is served from its folder under its own scheme (page_uri, page_file).
  // WebKit composites only when the machine has a GPU for it (choose_compositing).
  // The trainee's window ends the program when it closes; the proctor's only hides.
  // REQUIRES: GTK initialised; called on the main thread.
  explicit PageWindow(const std::filesystem::path& resource_dir, View view = View::trainee);
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // Shows the window and loads the page; the page's commands run on `api`, which must outlive
  // the window. Closing the window quits the GTK main loop.
  void open(Api& api);

  // Closes the window as the user's close button would. Main thread only.
  void close();

  // Shows the window again and raises it, and tells its page (window.onProctorShown). Main
  // thread only.
  void present();

  // Called on the main thread when this window's page asks for the proctor's window, and with
  // each value the page relays to the other window. Set before open().
  std::function<void()> on_proctor_request;
  std::function<void(const json&)> on_relay;
  // Called with the JSON text of every command's result this window's page gets, on the
  // command's own thread.
  std::function<void(const std::string&)> on_result;

  // Runs `script` in the page, if it is ready for it (it has called bridge.ready()). Main thread.
  void run_script(const std::string& script);

  View kind() const { return _view_kind; }
  bool shown() const { return _window && gtk_widget_get_visible(_window); }

  // The window and its web view, for a test driver that runs scripts in the page and takes
  // screenshots. Main thread only; null once the window is destroyed.
  GtkWidget* window() const { return _window; }
  WebKitWebView* view() const { return _view; }

  // Hands a state record to the page's window.onEngineTick. Any thread; never throws. Dropped
  // until the page has called bridge.ready(), and after the window has closed.
  void push_state(const RecordText& record);

 private:
  static gboolean _on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self);
  static gboolean _on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self);
  static void _on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void _on_destroy(GtkWidget*, gpointer self);
  static gboolean _on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean _deliver_push(gpointer self);

  void _start_command(BridgeMessage message, JSCContext* context, WebKitScriptMessageReply* reply);
  // The window's own command: asks where to save with the save dialog, then writes the text
  // there. Answers the path written, or null when the user cancelled.
  void _start_save(BridgeMessage message, JSCContext* context, WebKitScriptMessageReply* reply);

  const std::filesystem::path _web_dir;       // absolute, lexically normal; the scheme serves it
  const View _view_kind;
  GtkWidget* _window = nullptr;               // main thread; null once destroyed
  WebKitWebView* _view = nullptr;             // main thread; null once destroyed
  Api* _api = nullptr;                        // set once by open(), before the page loads
  PushSlot _pushes;
};

// The trainee's window and, once a proctor asks for it, the proctor's window: two views of one
// command table. Every state push goes to both, so they draw the same records.
//
// Threads: push_state from any thread; everything else on the GTK main thread.
class Station {
 public:
  // Builds the trainee's window (not yet shown). REQUIRES: GTK initialised; main thread.
  explicit Station(const std::filesystem::path& resource_dir);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Shows the trainee's window; both windows' commands run on `api`, which must outlive them.
  void open(Api& api);
  // Shows the proctor's window, building it the first time; raises it when it is already shown.
  void show_proctor();
  // Closes the trainee's window, which ends the main loop.
  void close();
  // Hands a state record to every window's page. Any thread; never throws.
  void push_state(const RecordText& record);

  PageWindow& trainee() { return *_trainee; }
  // Null until the proctor's window was first asked for.
  PageWindow* proctor() { return _proctor.load(); }

 private:
  // A command of one window changed the run: the other window draws the record it returned, as
  // it draws a push. Any thread.
  static void _forward_result(PageWindow* to, const std::string& result_text);

  const std::filesystem::path _resource_dir;
  PageWindow* _trainee;                       // never destroyed (see main.cc)
  std::atomic<PageWindow*> _proctor{nullptr};  // built once on the main thread, never destroyed
  Api* _api = nullptr;
};

}  // namespace tarnwell
