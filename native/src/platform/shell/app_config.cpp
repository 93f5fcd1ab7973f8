/*
 * Fixed start-up data and pure functions of their arguments: two window descriptions, two label
 * tests and the text of the content security policy. The policy's hosts come from the caller,
 * while the scheme comes from kAppScheme. No state is kept between calls.
 */
#include "platform/shell/app_config.hpp"

#include <array>

#include <fmt/format.h>

namespace moravel::shell {

namespace {

// The ground of the splash page and of the main window's boot screen.
constexpr std::string_view kBootBackground = "#061612";

// Labels are compared whole and case-sensitively. The array size must match the number of entries:
// a spare slot would be an empty view, which an empty label would match.
constexpr std::array<std::string_view, 20> kCapabilityLabels = {
    "about",    "account",          "audio",            "convert",       "credit",
    "delete-confirm", "karaoke",    "main",             "message",       "playlist-history",
    "playlist-preview", "plugin-update", "resing-confirm", "runtime-download", "runtime-logs",
    "settings", "skin-picker",      "splashscreen",     "theme",         "update"};

}  // namespace

std::vector<WindowConfig> startup_windows() {
  // Equal minimum and maximum sizes pin the window to 1000 by 675; change all three together.
  WindowConfig main_window{.label = "main",
                           .page = "index.html",
                           .width = 1000,
                           .height = 675,
                           .min_size = Size{1000, 675},
                           .max_size = Size{1000, 675},
                           .center = false,
                           .resizable = false,
                           .maximizable = false,
                           .decorations = false,
                           .visible = false,
                           .background = std::string(kBootBackground)};
  WindowConfig splash{.label = "splashscreen",
                      .page = "splashscreen.html",
                      .width = 520,
                      .height = 320,
                      .center = true,
                      .resizable = false,
                      .maximizable = true,
                      .decorations = false,
                      .visible = true,
                      .always_on_top = true,
                      .skip_taskbar = true,
                      .background = std::string(kBootBackground),
                      .own_web_process = label_has_own_web_process("splashscreen")};
  return {main_window, splash};
}

bool label_has_own_web_process(std::string_view label) { return label == "splashscreen" || label == "karaoke"; }

bool label_has_shell_capability(std::string_view label) {
  for (auto l : kCapabilityLabels) {
    if (l == label) return true;
  }
  return false;
}

// Each host is added with a leading space, so an empty list leaves the directive well formed.
std::string content_security_policy(const std::vector<std::string_view>& script_hashes, const CspHosts& hosts) {
  std::string storage_connect;
  std::string storage_img;
  // With domains a, b and c, connect-src gets subdomains of all three and img-src those of a and
  // b. The order of the list therefore matters.
  for (size_t i = 0; i < hosts.storage_domains.size(); ++i) {
    storage_connect += fmt::format(" https://*.{}", hosts.storage_domains[i]);
    // Images come from two of the provider's domains.
    if (i < 2) storage_img += fmt::format(" https://*.{}", hosts.storage_domains[i]);
  }
  std::string hashes;
  // Hashes are inserted as they come, so each must already carry its single quotes. Browsers that
  // support hashes ignore 'unsafe-inline' in script-src once one is present; with no hashes it
  // applies.
  for (auto h : script_hashes) hashes += fmt::format(" {}", h);
  return fmt::format(
      "default-src 'self'; "
      "connect-src 'self' https://{api} https://*.{maker}{storage_connect} {scheme}:; "
      "img-src 'self' data: blob:{storage_img} https://*.{maker} {scheme}:; "
      "media-src 'self' blob: {scheme}:; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self' 'unsafe-inline'{hashes}; "
      "font-src 'self' data:; "
      "object-src 'none'; "
      "base-uri 'self'; "
      "form-action 'self'",
      fmt::arg("api", hosts.api_host), fmt::arg("maker", hosts.maker_domain),
      fmt::arg("storage_connect", storage_connect), fmt::arg("storage_img", storage_img),
      fmt::arg("scheme", kAppScheme), fmt::arg("hashes", hashes));
}

}  // namespace moravel::shell
