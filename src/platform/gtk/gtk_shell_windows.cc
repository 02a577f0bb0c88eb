// Windows and their web views: creation from WindowOptions, pop-ups as related views of their
// opener, the navigation rule applied to the top frame, failed loads, and closing.
#include <algorithm>
#include <vector>

#include "core/url.hpp"
#include "platform/gtk/compat.hpp"
#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/load_failure.hpp"
#include "platform/gtk/page_notification_guard.hpp"
#include "platform/gtk/stay_above.hpp"

namespace palvony::platform::gtk {

namespace {

WindowRecord* from(gpointer data) { return static_cast<WindowRecord*>(data); }

// Whether the window's navigation handler lets its top frame show `address`. The shell's own
// loads are the program's choice and are not judged.
bool navigation_allowed(WindowRecord& record, const std::string& address) {
  if (!record.shell_load.empty() && core::same_address(address, record.shell_load)) return true;
  if (!record.options.navigation_handler) return true;
  auto handler = record.options.navigation_handler;
  return guarded([&] { return handler(address); }, false);
}

void tell_close_requested(WindowRecord& record) {
  auto handler = record.shell->window_event_handler;
  if (!handler) return;
  const WindowId id = record.id;
  const std::string label = record.label;
  guarded([&] { handler(id, label, WindowEvent::CloseRequested); });
}

void stop_load_timer(WindowRecord& record) {
  if (record.load_timer != 0) {
    g_source_remove(record.load_timer);
    record.load_timer = 0;
  }
}

gboolean on_load_timeout(gpointer data) {
  auto* record = from(data);
  record->load_timer = 0;
  const char* uri = webkit_web_view_get_uri(record->view);
  record->timed_out_load = uri ? uri : "";
  // Reported by on_load_failed as a time-out when the cancellation arrives.
  webkit_web_view_stop_loading(record->view);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = from(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      stop_load_timer(*record);
      record->timed_out_load.clear();
      const auto timeout = record->shell->config.load_timeout.count();
      if (timeout > 0) {
        record->load_timer = g_timeout_add(static_cast<guint>(std::min<long long>(timeout, G_MAXUINT)),
                                           on_load_timeout, record);
      }
      break;
    }
    case WEBKIT_LOAD_COMMITTED:
      stop_load_timer(*record);
      // A new document, which has listened for nothing yet.
      record->listened.clear();
      break;
    case WEBKIT_LOAD_FINISHED:
      stop_load_timer(*record);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* record = from(data);
  stop_load_timer(*record);
  const std::string address = failing_uri ? failing_uri : "";
  auto reason = load_failure_reason(error);
  if (!record->timed_out_load.empty() && record->timed_out_load == address) reason = kFailureTimeout;
  record->timed_out_load.clear();
  // TRUE in every case: WebKit's own error page never shows; the window keeps what it had.
  if (!reason || !record->options.load_failed_handler) return TRUE;
  // A navigation the handler refuses is not a failure of the window's page, even if it could not
  // be reached before the refusal would have stopped it.
  if (!navigation_allowed(*record, address)) return TRUE;
  auto handler = record->options.load_failed_handler;
  const std::string text(*reason);
  guarded([&] { handler(address, text); });
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* record = from(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // A link that asks for a new window (target=_blank, a modifier or a middle click) opens
      // nothing. Pop-ups opened by script never come this way: they go straight to `create`.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // A navigation action does not say which frame it is for, so the destination is judged as
      // if for the top frame and, when refused, the web process is told before it goes on. There,
      // the top frame's request for it is made to fail before it leaves the machine, while a
      // sub-frame's request for it goes ahead.
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation)));
      const std::string destination = uri ? uri : "";
      if (!navigation_allowed(*record, destination)) record->shell->refuse_destination(*record, destination);
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The response to the top frame's main resource is known to be the top frame's: the rule is
      // applied again here, before anything of the new page is shown (a redirect, for one, may
      // have reached a refused destination).
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (navigation_allowed(*record, uri ? uri : "")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* record = from(data);
  auto handler = record->options.new_window_handler;
  if (!handler) return nullptr;
  // Only script pop-ups get a window; link and form targets were refused at NEW_WINDOW_ACTION.
  const auto type = webkit_navigation_action_get_navigation_type(action);
  if (type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) {
    return nullptr;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  ShellState* shell = record->shell;
  const std::uint64_t token = shell->next_popup++;
  shell->pending_popups[token] = PendingPopup{view, nullptr, std::nullopt};
  const auto window = guarded([&] { return handler(NewWindowRequest{uri ? uri : "", PopupRequest{token}}); },
                              std::optional<WindowId>{});
  const PendingPopup pending = shell->pending_popups[token];
  shell->pending_popups.erase(token);
  if (pending.view == nullptr) return nullptr;
  if (!window || window != pending.window) {
    // The handler made the window and then denied the request: the window goes.
    if (auto* made = shell->record(pending.window.value_or(0))) gtk_widget_destroy(GTK_WIDGET(made->window));
    return nullptr;
  }
  return GTK_WIDGET(pending.view);
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* record = from(data);
  if (!record->options.position) {
    // The position the page asked for is known only now. WebKit reports 0,0 when it asked for
    // none, which cannot be told from an explicit 0,0; both keep the shell's placement.
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.x != 0 || geometry.y != 0) gtk_window_move(record->window, geometry.x, geometry.y);
  }
  record->shell->show(*record);
}

void on_view_close(WebKitWebView*, gpointer data) {
  // The page closed its own window (window.close() in a pop-up).
  auto* record = from(data);
  GtkWidget* window = GTK_WIDGET(record->window);
  tell_close_requested(*record);
  gtk_widget_destroy(window);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  tell_close_requested(*from(data));
  return FALSE;  // the close goes ahead
}

void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  guarded([&] { record->shell->remember_address(*record); });
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = from(data);
  record->shell->forget(record);
}

}  // namespace

core::Expected<WindowId, std::string> ShellState::create_window(const WindowOptions& options) {
  if (auto built = build_context(); !built) return core::unexpected(std::move(built).error());

  WebKitWebView* view = nullptr;
  PendingPopup* pending = nullptr;
  if (options.popup) {
    const auto it = pending_popups.find(options.popup->token);
    if (it == pending_popups.end() || it->second.view != nullptr) {
      return core::unexpected(std::string("the pop-up request is no longer pending"));
    }
    pending = &it->second;
    // Related to the opener, so that window.opener works; WebKit loads the request itself.
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(pending->opener));
  } else {
    // The top-frame script is not a user script: a pop-up's view would share its opener's user
    // content manager. The extension runs it per page instead (announce_script).
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  }
  // The page's own Notification interface stays inert: pages notify through desktop_notify.
  guard_page_notifications(view);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // A window kept above the others may need another display or another kind of surface, which
  // must be chosen before it is realised (stay_above.hpp says which and why).
  const StayAbove above =
      options.always_on_top ? choose_stay_above(probe_stay_above(xwayland)) : StayAbove::KeepAbove;
  if (options.always_on_top) {
    const Point at = options.position.value_or(Point{0, 0});
    prepare_stay_above(window, above, xwayland, at.x, at.y, config.application_id.c_str());
  }
  const bool layer_surface = above == StayAbove::LayerShell;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.inner_size.width, options.inner_size.height);
  if (!options.resizable || layer_surface) {
    // A window that cannot be resized takes its content's size, so the view asks for it. So does
    // a layer surface, which the user cannot resize: without a size of its own the view is never
    // drawn there.
    if (!options.resizable) gtk_window_set_resizable(window, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(view), options.inner_size.width, options.inner_size.height);
  }
  if (options.minimum_size) {
    GdkGeometry geometry{};
    geometry.min_width = options.minimum_size->width;
    geometry.min_height = options.minimum_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, options.decorations);
  // Keep-above has to be asked before the window is mapped: without a window manager a later
  // change reaches nobody.
  if (options.always_on_top && !layer_surface) gtk_window_set_keep_above(window, TRUE);
  if (!options.focus_when_shown) gtk_window_set_focus_on_map(window, FALSE);
  // A layer surface is placed by its margins instead.
  if (options.position && !layer_surface) gtk_window_move(window, options.position->x, options.position->y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_application_add_window(application, window);

  auto owned = std::make_unique<WindowRecord>();
  WindowRecord& record = *owned;
  record.shell = this;
  record.id = next_window++;
  record.label = options.label;
  record.options = options;
  record.window = window;
  record.view = view;
  windows.emplace(record.id, std::move(owned));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &record);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &record);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &record);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &record);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &record);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &record);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &record);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &record);
  remember_address(record);
  connect_bridge(record);
  announce_script(record);

  if (pending != nullptr) {
    pending->view = view;
    pending->window = record.id;
    // Shown once WebKit says the page is ready and where it wants to be.
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), &record);
    return record.id;
  }
  if (auto loaded = load(record, options.page, options.address); !loaded) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return core::unexpected(loaded.error());
  }
  show(record);
  return record.id;
}

core::Expected<void, std::string> ShellState::load(WindowRecord& record, PageKind page, const std::string& address) {
  if (address.empty() && page == PageKind::Remote) return core::unexpected(std::string("no address to load"));
  const std::string uri = page == PageKind::Local ? LocalPages::address_of(address) : address;
  // The program's own choice: no refusal of the page's may stand in its way.
  record.shell_load = uri;
  allow_destination(record, uri);
  webkit_web_view_load_uri(record.view, uri.c_str());
  return {};
}

void ShellState::remember_address(WindowRecord& record) {
  const char* uri = webkit_web_view_get_uri(record.view);
  std::lock_guard lock(views_mutex);
  auto& view = views[record.id];
  view.label = record.label;
  view.address = uri ? std::optional<std::string>(uri) : std::nullopt;
}

void ShellState::forget(WindowRecord* record) {
  {
    std::lock_guard lock(views_mutex);
    views.erase(record->id);
  }
  stop_load_timer(*record);
  g_signal_handlers_disconnect_by_data(record->view, record);
  g_signal_handlers_disconnect_by_data(record->window, record);
  windows.erase(record->id);
}

}  // namespace palvony::platform::gtk
