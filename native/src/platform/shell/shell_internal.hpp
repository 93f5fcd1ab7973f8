// Pieces of the shell shared between its own files; not for use outside platform/shell.
#pragma once

#include <gtk/gtk.h>

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace moravel::shell {

using Json = nlohmann::ordered_json;

// The page-start script for a window with this label.
std::string bridge_script(std::string_view label);

// Shows a native open or save dialog for `request` ({kind: "open"|"save", options: {...}}) and
// answers with the chosen path(s) as JSON, or null when cancelled. With MORAVEL_DIALOG_ANSWER
// set, no dialog opens: its value is the answer (paths separated by newlines; empty: cancel).
void run_file_dialog(GtkWindow* parent, const Json& request, CommandReply reply);

// Where a save dialog opens when its default path names no folder: the user's Pictures folder,
// else the home folder (none when neither exists).
std::optional<std::string> default_save_folder();

// The page's alert() and confirm() for this view as GTK message dialogs (script_dialogs.cpp).
void connect_script_dialogs(WebKitWebView* view);

// `text` with every `what` replaced by `with`.
inline std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// JSON text that never throws on invalid UTF-8 (it is replaced).
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace moravel::shell
