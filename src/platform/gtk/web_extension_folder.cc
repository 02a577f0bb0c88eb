// The two places of what the shell loads, in order.
#include "platform/gtk/web_extension_folder.hpp"

#include <system_error>

namespace palvony::platform::gtk {

std::optional<std::filesystem::path> web_extension_folder(const std::filesystem::path& executable_directory,
                                                          const std::filesystem::path& installed_relative,
                                                          std::string_view file) {
  return folder_holding(executable_directory / "web-extensions", executable_directory, installed_relative, file);
}

std::optional<std::filesystem::path> folder_holding(const std::filesystem::path& beside,
                                                    const std::filesystem::path& executable_directory,
                                                    const std::filesystem::path& installed_relative,
                                                    std::string_view file) {
  const std::filesystem::path candidates[] = {beside, (executable_directory / installed_relative).lexically_normal()};
  for (const auto& folder : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / file, error)) return folder;
  }
  return std::nullopt;
}

}  // namespace palvony::platform::gtk
