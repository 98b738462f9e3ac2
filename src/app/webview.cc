#include "app/webview.h"

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwell {

namespace {

// A command's outcome on its way back to the main thread, with what the reply needs there.
struct PendingReply {
  WebKitScriptMessageReply* reply;  // one reference, ours
  JSCContext* context;              // one reference, ours; builds the reply value
  CommandOutcome outcome;
};

// Main thread: answers the page's call and frees the pending reply. A result goes back as its
// JSON text, which the page's bridge parses (see bridge_script): an object built here would reach
// the page with its keys in no particular order.
gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  if (p->outcome.ok) {
    JSCValue* value = jsc_value_new_string(p->context, p->outcome.text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, p->outcome.text.c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  return G_SOURCE_REMOVE;
}

gboolean swallow_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                              gpointer) {
  return TRUE;
}

// Nothing the page does may write a file.
void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// Answers one request of the page's scheme with the file it names inside the web folder
// (page_file), or fails it. The files are small and local, so they are read here, on the main
// thread, whole.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& web_dir = *static_cast<const std::filesystem::path*>(data);
  std::optional<std::filesystem::path> file =
      page_file(webkit_uri_scheme_request_get_uri(request), web_dir);
  gchar* contents = nullptr;
  gsize size = 0;
  if (!file || !g_file_get_contents(file->c_str(), &contents, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not a file of the page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const char* mime = page_mime_type(*file);
  webkit_uri_scheme_response_set_content_type(response, mime);
  // As HTTP headers too, so that the page's own fetch sees the type; no sniffing past it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

PageWindow::PageWindow(const std::filesystem::path& resource_dir, View view)
    : _web_dir(std::filesystem::absolute(resource_dir / "web").lexically_normal()),
      _view_kind(view) {
  _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(_window);
  if (view == View::proctor) {
    // A window of its own, to sit on a second screen or beside the trainee's.
    gtk_window_set_title(window, PROCTOR_WINDOW_TITLE);
    gtk_window_set_default_size(window, PROCTOR_WINDOW_WIDTH, PROCTOR_WINDOW_HEIGHT);
  } else {
    gtk_window_set_title(window, WINDOW_TITLE);
    gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
    GdkGeometry min_size{};
    min_size.min_width = WINDOW_MIN_WIDTH;
    min_size.min_height = WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(window, nullptr, &min_size, GDK_HINT_MIN_SIZE);
    if (WINDOW_START_MAXIMIZED) gtk_window_maximize(window);
  }

  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background-color: ") + WINDOW_BACKGROUND + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(_window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Ephemeral: caches, storage and cookies stay in memory, so the program writes no files.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);
  // The page comes from its own scheme, never from file://: module scripts load there, and the
  // page reaches no file outside its folder.
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, serve_page_file,
                                         const_cast<std::filesystem::path*>(&_web_dir), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER,
                                                                         nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(_on_script_message), this);
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE,
      "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE,
      "javascript-can-open-windows-automatically", FALSE,
      "enable-write-console-messages-to-stdout", FALSE,
      nullptr);
  if (choose_compositing(read_graphics_facts()) == Compositing::off)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  _view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                       "web-context", context,
                                       "user-content-manager", content,
                                       "settings", settings,
                                       "default-content-security-policy",
                                       PAGE_CONTENT_SECURITY_POLICY,
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  GdkRGBA background;
  gdk_rgba_parse(&background, WINDOW_BACKGROUND);
  webkit_web_view_set_background_color(_view, &background);
  g_signal_connect(_view, "context-menu", G_CALLBACK(swallow_context_menu), nullptr);
  g_signal_connect(_view, "decide-policy", G_CALLBACK(_on_decide_policy), this);
  g_signal_connect(_view, "load-changed", G_CALLBACK(_on_load_changed), this);

  gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(_view));
  g_signal_connect(_window, "destroy", G_CALLBACK(_on_destroy), this);
  g_signal_connect(_window, "delete-event", G_CALLBACK(_on_delete), this);
}

void PageWindow::open(Api& api) {
  _api = &api;
  gtk_widget_show_all(_window);
  std::string uri = page_uri();
  if (_view_kind == View::proctor) uri += PROCTOR_VIEW_QUERY;
  webkit_web_view_load_uri(_view, uri.c_str());
}

void PageWindow::close() {
  if (_window) gtk_window_close(GTK_WINDOW(_window));
}

void PageWindow::present() {
  if (!_window) return;
  gtk_widget_show_all(_window);
  gtk_window_present(GTK_WINDOW(_window));
  run_script("window.onProctorShown && window.onProctorShown()");
}

void PageWindow::run_script(const std::string& script) {
  if (!_view || !_pushes.accepting()) return;
  webkit_web_view_evaluate_javascript(_view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean PageWindow::_on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  // The proctor's window only hides: its page keeps its place and its pushes for the next time.
  if (static_cast<PageWindow*>(data)->_view_kind != View::proctor) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void PageWindow::push_state(const RecordText& record) {
  if (!_pushes.accepting()) return;
  try {
    if (_pushes.offer(push_script(record)))
      g_idle_add_full(G_PRIORITY_DEFAULT, _deliver_push, this, nullptr);
  } catch (...) {
    // A record that cannot be written is lost, like one the page cannot take.
  }
}

gboolean PageWindow::_deliver_push(gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  std::optional<std::string> script = self->_pushes.take();
  if (script && self->_view) {
    webkit_web_view_evaluate_javascript(self->_view, script->data(),
                                        static_cast<gssize>(script->size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

gboolean PageWindow::_on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  // The bridge posts JSON text; any other value is read as the JSON it would make.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  BridgeMessage message = parse_bridge_message(text ? text : "");
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  switch (message.kind) {
    case BridgeMessage::Kind::ready: {
      self->_pushes.set_ready(true);
      JSCValue* done = jsc_value_new_undefined(context);
      webkit_script_message_reply_return_value(reply, done);
      g_object_unref(done);
      break;
    }
    case BridgeMessage::Kind::proctor: {
      JSCValue* done = jsc_value_new_undefined(context);
      webkit_script_message_reply_return_value(reply, done);
      g_object_unref(done);
      if (self->on_proctor_request) self->on_proctor_request();
      break;
    }
    case BridgeMessage::Kind::relay: {
      JSCValue* done = jsc_value_new_undefined(context);
      webkit_script_message_reply_return_value(reply, done);
      g_object_unref(done);
      if (self->on_relay) self->on_relay(message.args);
      break;
    }
    case BridgeMessage::Kind::call:
      if (message.name == SAVE_FILE_COMMAND) self->_start_save(std::move(message), context, reply);
      else self->_start_command(std::move(message), context, reply);
      break;
    case BridgeMessage::Kind::invalid:
      webkit_script_message_reply_return_error_message(reply, message.error.c_str());
      break;
  }
  return TRUE;
}

void PageWindow::_start_command(BridgeMessage message, JSCContext* context,
                                WebKitScriptMessageReply* reply) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(context)), {}};
  try {
    // Detached: the Api lives for the whole process, and a command still running at exit has no
    // one left to answer.
    std::thread([api = _api, self = this, pending, name = std::move(message.name),
                 args = std::move(message.args)] {
      pending->outcome = run_command(*api, name, args);
      if (pending->outcome.ok && self->on_result) self->on_result(pending->outcome.text);
      g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
    }).detach();
  } catch (const std::system_error& e) {
    pending->outcome = {false, e.what()};
    deliver_reply(pending);
  }
}

namespace {

// A save dialog on its way to an answer.
struct PendingSave {
  PendingReply* reply;
  std::string text;
  GtkFileChooserNative* dialog;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // One answer per save: a second response (a second Enter while GTK still checks the name)
  // finds nothing to answer.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_save_response), data);
  std::unique_ptr<PendingSave> save(static_cast<PendingSave*>(data));
  PendingReply* pending = save->reply;
  pending->outcome = {true, "null"};
  if (response == GTK_RESPONSE_ACCEPT) {
    char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(save->dialog));
    if (file) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << save->text;
      out.close();
      pending->outcome = out ? CommandOutcome{true, json(std::string(file)).dump()}
                             : CommandOutcome{false, std::string("Could not write ") + file};
      g_free(file);
    }
  }
  g_object_unref(save->dialog);
  deliver_reply(pending);
}

}  // namespace

void PageWindow::_start_save(BridgeMessage message, JSCContext* context, WebKitScriptMessageReply* reply) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(context)), {}};
  const json& args = message.args;
  if (args.size() != 2 || !args[0].is_string() || !args[1].is_string()) {
    pending->outcome = {false, "save_file needs a file name and the text to write"};
    deliver_reply(pending);
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save the debrief", GTK_WINDOW(_window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, args[0].get<std::string>().c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* save = new PendingSave{pending, args[1].get<std::string>(), dialog};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), save);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean PageWindow::_on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    allow = uri && is_allowed_uri(uri);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the view cannot show would become a download: refused too.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    allow = uri && is_allowed_uri(uri) &&
            webkit_response_policy_decision_is_mime_type_supported(response);
  }
  // New windows are never opened.
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void PageWindow::_on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new page has to say it is ready before it gets pushes.
  if (event == WEBKIT_LOAD_STARTED) static_cast<PageWindow*>(data)->_pushes.set_ready(false);
}

void PageWindow::_on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  self->_pushes.close();
  self->_view = nullptr;
  self->_window = nullptr;
  if (self->_view_kind == View::trainee) gtk_main_quit();
}

Station::Station(const std::filesystem::path& resource_dir)
    : _resource_dir(resource_dir), _trainee(new PageWindow(resource_dir, View::trainee)) {
  _trainee->on_proctor_request = [this] { show_proctor(); };
  _trainee->on_result = [this](const std::string& text) { _forward_result(_proctor.load(), text); };
  _trainee->on_relay = [this](const json& value) {
    if (PageWindow* proctor = _proctor.load()) proctor->run_script(relay_script(value));
  };
}

void Station::open(Api& api) {
  _api = &api;
  _trainee->open(api);
}

void Station::show_proctor() {
  if (!_api) return;
  PageWindow* proctor = _proctor.load();
  if (!proctor) {
    proctor = new PageWindow(_resource_dir, View::proctor);
    proctor->on_relay = [this](const json& value) { _trainee->run_script(relay_script(value)); };
    proctor->on_result = [this](const std::string& text) { _forward_result(_trainee, text); };
    _proctor.store(proctor);
    proctor->open(*_api);
  }
  proctor->present();
}

void Station::close() { _trainee->close(); }

void Station::_forward_result(PageWindow* to, const std::string& result_text) {
  if (!to) return;
  std::optional<std::string> record = loaded_record_of(result_text);
  if (record) to->push_state(RecordText{std::move(*record), RecordForm::reply});
}

void Station::push_state(const RecordText& record) {
  _trainee->push_state(record);
  if (PageWindow* proctor = _proctor.load()) proctor->push_state(record);
}

}  // namespace tarnwell
