// The page's alert() and confirm() as GTK message dialogs of the shell: modal over the page's
// window, titled with that window's title, with Chinese buttons. The page waits for the answer
// as it does for a browser's dialog. Prompts and leave-page questions keep WebKit's own dialog.
//
// A WebDriver session sees a dialog of the shell's own but cannot answer it (WebKit answers only
// its own dialog widget), so under automation (--automation) the shell leaves alert() and
// confirm() to WebKit's GTK dialog: a test answers it with the standard alert commands and the
// page gets the same yes or no.

#include <webkit2/webkit2.h>

#include "platform/shell/shell_internal.hpp"

namespace moravel::shell {

namespace {

struct OpenDialog {
  WebKitScriptDialog* script;
  GtkWidget* box;
};

void on_answer(GtkDialog*, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(open->script) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(open->script, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  gtk_widget_destroy(open->box);
  delete open;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(script));
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Moravel");
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* open = new OpenDialog{webkit_script_dialog_ref(script), box};
  g_signal_connect(box, "response", G_CALLBACK(on_answer), open);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void connect_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace moravel::shell
