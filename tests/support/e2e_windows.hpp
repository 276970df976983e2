// The e2e programs' look at their own windows through GTK: the top-level
// windows whose web view carries a label, and what a test reads of one.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

#include "framework/bridge/call.hpp"
#include "framework/gtk/gtk_internal.hpp"

namespace tavu::testing {

// The program's top-level windows whose web view carries the label.
inline std::vector<GtkWindow*> windows_labelled(const std::string& label) {
  std::vector<GtkWindow*> out;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
    g_object_unref(w);
    GtkWidget* child = gtk_window_get_child(w);
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    auto* info = gtk::webview_info(WEBKIT_WEB_VIEW(child));
    if (info && info->window_label == label) out.push_back(w);
  }
  return out;
}

// The view of the first window under the label, or null.
inline WebKitWebView* view_labelled(const std::string& label) {
  auto found = windows_labelled(label);
  return found.empty() ? nullptr : WEBKIT_WEB_VIEW(gtk_window_get_child(found.front()));
}

// {count} and, with a window, its title, address, visibility, view size and
// minimum size.
inline bridge::Json window_state(const std::string& label) {
  auto found = windows_labelled(label);
  bridge::Json j = bridge::Json::object();
  j["count"] = found.size();
  if (found.empty()) return j;
  GtkWindow* w = found.front();
  GtkWidget* view = gtk_window_get_child(w);
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  int min_w = 0, min_h = 0;
  gtk_widget_measure(GTK_WIDGET(w), GTK_ORIENTATION_HORIZONTAL, -1, &min_w, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(GTK_WIDGET(w), GTK_ORIENTATION_VERTICAL, -1, &min_h, nullptr, nullptr,
                     nullptr);
  j["title"] = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  j["uri"] = uri ? uri : "";
  j["visible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)));
  j["width"] = gtk_widget_get_width(view);
  j["height"] = gtk_widget_get_height(view);
  j["min_width"] = min_w;
  j["min_height"] = min_h;
  return j;
}

}  // namespace tavu::testing
