// What both sides of the GTK shell need: the main-thread hop, where the web-process extension is,
// and the windows' records, which the lifecycle side reads and the web side makes.
#include <system_error>

#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_extension_folder.hpp"

namespace palvony::platform::gtk {

void post_to_main(std::function<void()> work) {
  // webview/webview's habit: the work travels as a heap function, freed by the source's destroy
  // notify whether or not it ran.
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::filesystem::path executable_directory() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : executable.parent_path();
}

std::optional<std::filesystem::path> extension_folder() {
  return web_extension_folder(executable_directory(), PALVONY_INSTALLED_WEB_EXTENSIONS, PALVONY_WEB_EXTENSION_FILE);
}

core::Expected<void, std::string> ShellState::check_extension() const {
  if (!extension_folder()) {
    const auto beside = executable_directory() / "web-extensions" / PALVONY_WEB_EXTENSION_FILE;
    const auto installed =
        (executable_directory() / PALVONY_INSTALLED_WEB_EXTENSIONS / PALVONY_WEB_EXTENSION_FILE).lexically_normal();
    return core::unexpected("the script bridge's web extension is missing: neither " + beside.string() + " nor " +
                            installed.string());
  }
  return {};
}

WindowRecord* ShellState::record(WindowId id) {
  const auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second.get();
}

void ShellState::show(WindowRecord& record) {
  if (record.options.focus_when_shown) {
    gtk_window_present(record.window);
    return;
  }
  // Shown and raised, but the keyboard focus stays where it is.
  gtk_widget_show(GTK_WIDGET(record.window));
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(record.window))) gdk_window_raise(surface);
}

void ShellState::destroy_all_windows() {
  std::vector<GtkWidget*> toplevels;
  for (const auto& [id, record] : windows) toplevels.push_back(GTK_WIDGET(record->window));
  for (GtkWidget* window : toplevels) gtk_widget_destroy(window);
  if (notice != nullptr) gtk_widget_destroy(GTK_WIDGET(notice));
}

}  // namespace palvony::platform::gtk
