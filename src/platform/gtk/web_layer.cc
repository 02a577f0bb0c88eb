// The web side of the GTK shell: its operations over the shell's state, for the lifecycle side.
#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_layer_maker.hpp"

namespace palvony::platform::gtk {

namespace {

class WebKitLayer final : public WebLayer {
 public:
  explicit WebKitLayer(ShellState& state) : m_state(state) {}

  core::Expected<WindowId, std::string> create_window(const WindowOptions& options) override {
    return m_state.create_window(options);
  }

  core::Expected<void, std::string> load(WindowRecord& record, PageKind page, const std::string& address) override {
    return m_state.load(record, page, address);
  }

  std::optional<std::string> current_address(WindowRecord& record) override {
    const char* uri = webkit_web_view_get_uri(record.view);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  }

  void evaluate_script(WindowRecord& record, const std::string& script) override {
    webkit_web_view_evaluate_javascript(record.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  core::Expected<void, std::string> emit_event(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override {
    return m_state.emit_event(label, event, payload);
  }

 private:
  ShellState& m_state;
};

}  // namespace

WebLayer* make_web_layer(ShellState* state) { return state != nullptr ? new WebKitLayer(*state) : nullptr; }

WebLayerSource linked_web_layer() {
  return []() -> core::Expected<WebLayerMaker, WebLayerFailure> { return &make_web_layer; };
}

}  // namespace palvony::platform::gtk
