// The program's one window: a GTK window holding a WebKit web view that shows the page, and the
// bridge between the page's script and the command table.
//
// Threads: the window, the web view and the replies to the page live on the GTK main thread.
// Commands run on threads of their own; `push_state` may be called from any thread. Both hand
// their results back through the main loop, so the main loop never waits for a command.
#pragma once

#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/page_bridge.h"
#include "bridge/api.h"

namespace tarnwell {

class PageWindow {
 public:
  // Builds the window and its web view, not yet shown. `resource_dir` holds web/index.html.
  // WebKit composites only when the machine has a GPU for it (choose_compositing).
  // REQUIRES: GTK initialised; called on the main thread.
  explicit PageWindow(const std::filesystem::path& resource_dir);
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // Shows the window and loads the page; the page's commands run on `api`, which must outlive
  // the window. Closing the window quits the GTK main loop.
  void open(Api& api);

  // Closes the window as the user's close button would. Main thread only.
  void close();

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
  static gboolean _deliver_push(gpointer self);

  void _start_command(BridgeMessage message, JSCContext* context, WebKitScriptMessageReply* reply);
  // The window's own command: asks where to save with the save dialog, then writes the text
  // there. Answers the path written, or null when the user cancelled.
  void _start_save(BridgeMessage message, JSCContext* context, WebKitScriptMessageReply* reply);

  const std::filesystem::path _resource_dir;  // absolute, lexically normal
  GtkWidget* _window = nullptr;               // main thread; null once destroyed
  WebKitWebView* _view = nullptr;             // main thread; null once destroyed
  Api* _api = nullptr;                        // set once by open(), before the page loads
  PushSlot _pushes;
};

}  // namespace tarnwell
