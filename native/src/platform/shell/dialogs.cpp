/*
 * Shows the native open, save and folder choosers for a page and answers with a JSON path, an
 * array of paths or null. The request becomes a GTK native dialog, and a heap-allocated record
 * carries the reply to the response handler, which sends the answer and frees both. Paths from
 * open dialogs are recorded as picked before the reply goes out. When MORAVEL_DIALOG_ANSWER is
 * set, its lines stand in for the choice and no dialog is created.
 */
#include <cstdlib>

#include "platform/picked_files.hpp"
#include "platform/shell/shell_internal.hpp"

namespace moravel::shell {

namespace {

// Lives from the showing of the dialog to its response; on_response drops the dialog reference and
// deletes the record, so neither may be used afterwards.
struct DialogCall {
  GtkFileChooserNative* dialog;
  bool save;
  bool multiple;
  CommandReply reply;
};

// What an open dialog returns was chosen by the user: commands that send a file away may trust it.
void remember_opened(const Json& paths, bool save) {
  if (save) return;
  // A single path or a null answer is wrapped in an array, so one loop serves each shape; the null
  // of a cancelled dialog is then skipped as a non-string.
  for (const Json& p : paths.is_array() ? paths : Json::array({paths}))
    if (p.is_string()) remember_picked_file(p.get<std::string>());
}

Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  Json paths = Json::array();
  for (GSList* f = files; f != nullptr; f = f->next) {
    paths.push_back(static_cast<const char*>(f->data));
    // The list and its strings belong to this function: a name is copied into the JSON array
    // before it is freed.
    g_free(f->data);
  }
  g_slist_free(files);
  if (paths.empty()) return nullptr;
  return multiple ? paths : paths[0];
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_paths(GTK_FILE_CHOOSER(call->dialog), call->multiple);
  // Recorded before the reply, so a page that uses the path at once finds it already known.
  remember_opened(answer, call->save);
  call->reply(dump_json(answer));
  g_object_unref(call->dialog);
  delete call;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        // Case-insensitive: "PNG" files match a "png" filter.
        std::string pattern = "*.";
        for (char c : e.get<std::string>()) {
          // "mp3" becomes "*.[mM][pP]3": ASCII letters turn into a pair, other characters stay as
          // they are.
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

void run_file_dialog(GtkWindow* parent, const Json& request, CommandReply reply) {
  const std::string kind = request.value("kind", "open");
  const Json options = request.contains("options") && request["options"].is_object() ? request["options"] : Json::object();
  const bool save = kind == "save";
  const bool directory = !save && options.value("directory", false);
  const bool multiple = !save && options.value("multiple", false);

  // Tests answer dialogs through the environment instead of a person.
  if (const char* answer = std::getenv("MORAVEL_DIALOG_ANSWER"); answer != nullptr) {
    Json paths = Json::array();
    std::string text = answer;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) paths.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    remember_opened(paths, save);
    if (paths.empty()) reply(std::string("null"));
    else reply(dump_json(multiple ? paths : paths[0]));
    return;
  }

  const std::string title = options.value("title", "");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  if (auto def = options.find("defaultPath"); def != options.end() && def->is_string() && !def->get<std::string>().empty()) {
    std::string path = def->get<std::string>();
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      // "/music/song.mp3" opens "/music" and, for a save, proposes "song.mp3". A relative path
      // sets no folder.
      if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      if (save) gtk_file_chooser_set_current_name(chooser, base);
    }
    g_free(dir);
    g_free(base);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // GTK does not keep a native dialog alive by itself, so the reference from its creation is held
  // until on_response.
  auto* call = new DialogCall{dialog, save, multiple, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace moravel::shell
