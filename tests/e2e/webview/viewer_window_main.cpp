// The real program with a test page for the source viewer window: the dialogs
// an outside page opens (print, alert, confirm, prompt, file chooser) and the
// window's title while the page moves between hosts. The test commands find
// the dialogs through GTK and WebKit and answer them as the user would.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "framework/bridge/events.hpp"
#include "src/app.hpp"
#include "src/dispatch.hpp"
#include "tests/support/e2e_commands.hpp"
#include "tests/support/e2e_windows.hpp"

namespace tavu::generated {
assets::AssetTable e2e_viewer_window_asset_table();
}

using namespace tavu;
using tavu::testing::env;

namespace {

// Script dialogs of the viewer's page not yet answered, held as the page's
// embedder holds them; the page waits for each.
std::deque<WebKitScriptDialog*> g_script_dialogs;

// Maps a dialog's WebKit type to the name listed under "script" by e2e_dialogs; any type other
// than alert, confirm or prompt is reported as "other".
const char* dialog_kind(WebKitScriptDialog* d) {
  switch (webkit_script_dialog_get_dialog_type(d)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    default:
      return "other";
  }
}

// Takes its own reference so the dialog outlives this signal, and queues it in the order the page
// raised it; answer_script later closes it and drops that reference. Returning FALSE leaves
// WebKit's usual handling in place, so the page keeps waiting.
gboolean hold_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  g_script_dialogs.push_back(webkit_script_dialog_ref(dialog));
  return FALSE;  // WebKit shows it as usual
}

// The program's top-level dialogs of a type.
std::vector<GtkWindow*> toplevels_of(GType type) {
  // Collects only visible windows of the given type, so a dialog that has been hidden no longer
  // counts as open.
  std::vector<GtkWindow*> out;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
    // Drops the reference g_list_model_get_item added, so the pointers returned are borrowed
    // rather than owned by the caller.
    g_object_unref(w);
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(GTK_WIDGET(w))) {
      out.push_back(w);
    }
  }
  return out;
}

// Counts the open print and file dialogs. It also lists the pending script dialogs, oldest first,
// for example {"print":1,"file":0,"script":["confirm"]}.
bridge::Json dialogs() {
  bridge::Json script = bridge::Json::array();
  for (auto* d : g_script_dialogs) script.push_back(dialog_kind(d));
  return {{"print", toplevels_of(GTK_TYPE_PRINT_UNIX_DIALOG).size()},
          {"file", toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).size()},
          {"script", script}};
}

// The GtkDialog response calls up to the matching END are deprecated, and their warnings are
// silenced for that span.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Chooses "Print to File" into `out` and presses Print, or Cancel; answers
// "waiting" until the dialog has found the printer.
std::string answer_print(const std::string& out, bool print) {
  auto found = toplevels_of(GTK_TYPE_PRINT_UNIX_DIALOG);
  if (found.empty()) return "no print dialog";
  auto* dialog = GTK_PRINT_UNIX_DIALOG(found.front());
  if (!print) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return "answered";
  }
  // Settles over repeated calls. On the first call the dialog is not yet marked, so it gets
  // settings for "Print to File" with a PDF output URI, is marked, and "waiting" is returned.
  // Later calls keep answering "waiting" until the selected printer is a virtual one. Only then is
  // OK pressed. The mark stops later calls from resetting the settings.
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
  if (!printer || !gtk_printer_is_virtual(printer) ||
      !g_object_get_data(G_OBJECT(dialog), "tavu-e2e-file")) {
    // Sets the settings only once per dialog.
    if (!g_object_get_data(G_OBJECT(dialog), "tavu-e2e-file")) {
      GtkPrintSettings* s = gtk_print_settings_new();
      gtk_print_settings_set_printer(s, "Print to File");
      gchar* uri = g_filename_to_uri(out.c_str(), nullptr, nullptr);
      gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      g_free(uri);
      gtk_print_unix_dialog_set_settings(dialog, s);
      g_object_unref(s);
      g_object_set_data(G_OBJECT(dialog), "tavu-e2e-file", GINT_TO_POINTER(1));
    }
    return "waiting";
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return "answered";
}

// Picks the wanted file once, marked on the chooser. The chooser reports it only after reading the
// folder, so this answers "waiting" until gtk_file_chooser_get_file equals the wanted path, and
// only then presses Accept.
std::string answer_file(const std::string& path) {
  auto found = toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (found.empty()) return "no file chooser";
  // The chooser selects the file once it has read its folder.
  auto* chooser = GTK_FILE_CHOOSER(found.front());
  GFile* want = g_file_new_for_path(path.c_str());
  GFile* chosen = gtk_file_chooser_get_file(chooser);
  bool ready = chosen && g_file_equal(chosen, want);
  // gtk_file_chooser_get_file returns a new reference, which is released here whether or not it
  // matched.
  if (chosen) g_object_unref(chosen);
  if (!ready && !g_object_get_data(G_OBJECT(chooser), "tavu-e2e-file")) {
    gtk_file_chooser_set_file(chooser, want, nullptr);
    g_object_set_data(G_OBJECT(chooser), "tavu-e2e-file", GINT_TO_POINTER(1));
  }
  g_object_unref(want);
  if (!ready) return "waiting";
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return "answered";
}

G_GNUC_END_IGNORE_DEPRECATIONS

std::string answer_script(const std::string& text) {
  // Answers the oldest held dialog first. A confirm is accepted, a prompt is given the text, and
  // an alert is simply closed.
  if (g_script_dialogs.empty()) return "no script dialog";
  WebKitScriptDialog* d = g_script_dialogs.front();
  g_script_dialogs.pop_front();
  if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(d, TRUE);
  }
  if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    webkit_script_dialog_prompt_set_text(d, text.c_str());
  }
  webkit_script_dialog_close(d);
  // Drops the reference taken in hold_script_dialog.
  webkit_script_dialog_unref(d);
  return "answered";
}

// Answers the e2e_ commands the test page sends. Every other name goes on to the program's own
// dispatcher.
bool e2e_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  // Arguments that are missing or not an object become an empty object, so each a.value(...) below
  // falls back to its default.
  bridge::Json a = args && args->is_object() ? *args : bridge::Json::object();
  if (call.name == "e2e_config") {
    call.responder.resolve(bridge::Json{{"viewer", env("TAVU_E2E_VIEWER")},
                                        {"other", env("TAVU_E2E_OTHER")},
                                        {"prints", env("TAVU_E2E_PRINTS")},
                                        {"upload", env("TAVU_E2E_UPLOAD")}});
    return true;
  }
  if (call.name == "e2e_window") {
    call.responder.resolve(testing::window_state(a.value("label", "")));
    return true;
  }
  if (call.name == "e2e_close") {
    // As the window manager's close button does.
    for (GtkWindow* w : testing::windows_labelled(a.value("label", ""))) gtk_window_close(w);
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_hold_script_dialogs") {
    // Once for each view.
    WebKitWebView* view = testing::view_labelled("kaynak");
    // The data mark keeps the handler from being connected twice; two handlers would queue every
    // dialog twice.
    if (view && !g_object_get_data(G_OBJECT(view), "tavu-e2e-held")) {
      g_signal_connect(view, "script-dialog", G_CALLBACK(hold_script_dialog), nullptr);
      g_object_set_data(G_OBJECT(view), "tavu-e2e-held", GINT_TO_POINTER(1));
    }
    // Tells the page whether the view labelled "kaynak" exists yet.
    call.responder.resolve(view != nullptr);
    return true;
  }
  if (call.name == "e2e_click_file") {
    // A script run by the program counts as the user's gesture.
    WebKitWebView* view = testing::view_labelled("kaynak");
    if (view) {
      webkit_web_view_evaluate_javascript(view, "document.getElementById('f').click()", -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    call.responder.resolve(view != nullptr);
    return true;
  }
  if (call.name == "e2e_dialogs") {
    call.responder.resolve(dialogs());
    return true;
  }
  if (call.name == "e2e_answer") {
    std::string kind = a.value("kind", "");
    // The kind picks the answer. "print" prints to the given path and "cancel" cancels the print
    // dialog. Any other kind, including a missing one, answers the oldest script dialog.
    std::string r = kind == "print"    ? answer_print(a.value("out", ""), true)
                    : kind == "cancel" ? answer_print("", false)
                    : kind == "file"   ? answer_file(a.value("path", ""))
                                       : answer_script(a.value("text", ""));
    call.responder.resolve(r);
    return true;
  }
  if (call.name == "e2e_file_size") {
    std::error_code ec;
    auto size = std::filesystem::file_size(a.value("path", ""), ec);
    // Gives -1 when the size cannot be read, for instance when the printed file has not been
    // written yet.
    call.responder.resolve(ec ? std::int64_t{-1} : static_cast<std::int64_t>(size));
    return true;
  }
  if (call.name == "e2e_viewer_reports") {
    call.responder.resolve(testing::viewer_reports());
    return true;
  }
  if (call.name == "e2e_shot") {
    // The name defaults to "shot"; the result is true only when the external command exits with
    // status 0.
    std::string shot = env("TAVU_E2E_SHOTS") + "/" + a.value("name", "shot") + ".png";
    call.responder.resolve(std::system(("import -window root '" + shot + "'").c_str()) == 0);
    return true;
  }
  if (call.name == "e2e_report") testing::report_and_exit(call, a);
  return program::invoke_dispatcher(std::move(call));
}

}  // namespace

// Runs the program with this test's asset table and with e2e_dispatch in front of its usual
// dispatcher.
int main() { program::run_with(generated::e2e_viewer_window_asset_table(), e2e_dispatch); }
