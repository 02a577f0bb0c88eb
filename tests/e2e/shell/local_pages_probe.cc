// A test tool for the shell's local scheme: the GTK shell with the program's content policy and
// its real index.html (with an inline script and a foreign script added) in a window labelled
// "main". The page's findings arrive through the bridge and are written as JSON to the file that
// PALVONY_PROBE_OUT names; the tool then exits 0 (1 when the findings cannot be written).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "app/capabilities.hpp"
#include "core/embedded_file.hpp"
#include "platform/capabilities.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace palvony::e2e::embedded {
extern const EmbeddedFile probe_files[];
extern const unsigned probe_files_count;
}  // namespace palvony::e2e::embedded

namespace {

using namespace palvony;

std::string file_named(std::string_view name) {
  for (unsigned i = 0; i < e2e::embedded::probe_files_count; ++i) {
    if (e2e::embedded::probe_files[i].name == name) return std::string(e2e::embedded::probe_files[i].bytes());
  }
  std::fprintf(stderr, "local_pages_probe: %.*s is not embedded\n", static_cast<int>(name.size()), name.data());
  std::exit(2);
}

// index.html as the program ships it, with the probe first in its head and, in its body, an
// inline script, a script from another origin, a base address and a form for another origin,
// which the policy must all refuse.
std::string probed_index() {
  std::string page = file_named("index.html");
  const auto head = page.find("</head>");
  const auto body = page.find("</body>");
  if (head == std::string::npos || body == std::string::npos) {
    std::fprintf(stderr, "local_pages_probe: index.html has no head or body\n");
    std::exit(2);
  }
  page.insert(body,
              "<script>window.__palvonyInlineRan = true;</script>\n"
              "<script src=\"https://localhost:1/external.js\" onload=\"window.__palvonyExternalRan = true\"></script>\n"
              "<base href=\"https://localhost:1/\">\n"
              "<form id=\"probe-form\" action=\"https://localhost:1/form\" method=\"get\"></form>\n");
  page.insert(head, "<script src=\"probe.js\"></script>\n");
  return page;
}

}  // namespace

int main() {
  const char* out = std::getenv("PALVONY_PROBE_OUT");
  if (out == nullptr) {
    std::fprintf(stderr, "local_pages_probe: set PALVONY_PROBE_OUT\n");
    return 2;
  }
  platform::gtk::ShellConfig config;
  config.application_id = "app.palvony.desktop.e2e-probe";
  config.product_name = "Palvony";
  config.version = "0.1.1";
  config.web_layer = platform::gtk::linked_web_layer();
  config.capabilities = {platform::Capability{.identifier = "probe",
                                              .windows = {"main"},
                                              .contexts = {{.local = true}},
                                              .permissions = {platform::allow_permission("e2e_report")}}};
  config.content_policy = app::content_policy();
  config.pages["index.html"] = platform::gtk::LocalPage{"text/html; charset=utf-8", probed_index()};
  config.pages["probe.js"] = platform::gtk::LocalPage{"text/javascript; charset=utf-8", file_named("probe.js")};

  int status = 1;
  platform::gtk::GtkShell shell(config);
  shell.set_command_handler([&](platform::Invocation invocation, platform::ReplyFunction reply) {
    if (invocation.command != "e2e_report") return false;
    std::ofstream file(out, std::ios::trunc);
    file << invocation.arguments.dump() << '\n';
    status = file.good() ? 0 : 1;
    reply(platform::BridgeReply{});
    shell.post([&] { shell.exit(status); });
    return true;
  });
  return shell.run([&]() -> core::Expected<void, std::string> {
    platform::WindowOptions options;
    options.label = "main";
    options.address = "index.html";
    options.page = platform::PageKind::Local;
    options.title = "Palvony";
    auto window = shell.create_window(options);
    if (!window) return core::unexpected(std::move(window).error());
    return {};
  });
}
