// What the shell shows in place of a window when its web side is of another build than the
// program (the package was upgraded while the program ran): a plain GTK window, needing nothing
// of the web side, that says the program must be restarted.
#include "platform/gtk/gtk_shell_private.hpp"

namespace palvony::platform::gtk {

namespace {

void on_notice_destroyed(GtkWidget*, gpointer data) { static_cast<ShellState*>(data)->notice = nullptr; }

}  // namespace

void ShellState::show_other_build_notice(const WindowOptions& options) {
  if (config.other_build_notice.empty()) return;
  if (notice != nullptr) {
    gtk_window_present(notice);
    return;
  }
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.inner_size.width, options.inner_size.height);
  if (options.position) gtk_window_move(window, options.position->x, options.position->y);
  if (options.always_on_top) gtk_window_set_keep_above(window, TRUE);
  if (!options.focus_when_shown) gtk_window_set_focus_on_map(window, FALSE);
  GtkWidget* label = gtk_label_new(config.other_build_notice.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_application_add_window(application, window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_notice_destroyed), this);
  notice = window;
  gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace palvony::platform::gtk
