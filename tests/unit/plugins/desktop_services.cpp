// tavu-test-desktop-services: stand-ins for the desktop's notification service
// and file manager on the session bus. Every call is written to the log file as
// one JSON line; "ready" goes to stdout once the names are owned.
//
//   tavu-test-desktop-services --log FILE [--notifications] [--file-manager]
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Introspection data for the notification interface. The argument types must match what on_call
// reads, because GDBus checks incoming calls against this signature.
const char* NOTIFICATIONS_XML = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Both methods take a list of URIs and a startup id. Only the list is logged.
const char* FILE_MANAGER_XML = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// Opened for append by main. Every line is flushed at once, so the test process can read it while
// this service keeps running.
FILE* g_log_file = nullptr;
// Notification ids start at 1 and go up by one for each Notify. CloseNotification does not check
// them.
guint32 g_next_id = 1;
// The number of bus names requested but not yet owned. "ready" is printed when it reaches zero.
int g_pending_names = 0;

// One compact JSON object per line, to match service_log, which reads the file line by line.
void log_line(const nlohmann::json& j) {
  std::string s = j.dump() + "\n";
  std::fwrite(s.data(), 1, s.size(), g_log_file);
  std::fflush(g_log_file);
}

// Collects the strings of an "as" variant. "&s" borrows each string from the variant, so nothing
// here needs freeing.
nlohmann::json strings(GVariant* as) {
  nlohmann::json out = nlohmann::json::array();
  GVariantIter it;
  const char* s;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.push_back(s);
  return out;
}

// One handler serves both interfaces and chooses by method name alone. The interface name appears
// only in the unknown-method error.
void on_call(GDBusConnection*, const char*, const char*, const char* iface, const char* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "GetCapabilities") == 0) {
    // Advertises only "body". The array is null-terminated, as the ^as format needs.
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(inv,
                                          g_variant_new("(ssss)", "stand-in", "tavu", "1", "1.2"));
  } else if (std::strcmp(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    // Child 5 is the action list. It is fetched and released again without being logged, and the
    // hints and timeout are never read.
    GVariant* actions = g_variant_get_child_value(params, 5);
    // The "&s" pointers borrow from params and stay valid for the rest of this call.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    // The line is logged before the reply is sent, so a caller that has its answer can already
    // find the line in the file.
    log_line(
        {{"method", "Notify"}, {"app", app}, {"icon", icon}, {"summary", summary}, {"body", body}});
    g_variant_unref(actions);
    // Replies with the current id, then advances it.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", g_next_id++));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    // A null value returns an empty reply for methods that have no outputs.
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (std::strcmp(method, "ShowItems") == 0 || std::strcmp(method, "ShowFolders") == 0) {
    GVariant* uris = g_variant_get_child_value(params, 0);
    log_line({{"method", method}, {"uris", strings(uris)}});
    g_variant_unref(uris);
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else {
    // Any other method gets the standard UnknownMethod error, with interface.method as its
    // message.
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s.%s",
                                          iface, method);
  }
}

// Only method calls are handled. The property getter and setter are left null.
const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};

// Pairs a bus name with its object path and introspection XML. main keeps both instances static,
// so the pointers passed as user data stay valid while the loop runs.
struct Service {
  const char* name;
  const char* path;
  const char* xml;
};

// Runs once the connection exists, before the name is acquired. The object is therefore registered
// before on_name can print "ready".
void on_bus(GDBusConnection* conn, const char*, gpointer data) {
  auto* s = static_cast<Service*>(data);
  // Only the first interface in each XML is exported. The node info is released once registration
  // has taken its reference.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(s->xml, nullptr);
  g_dbus_connection_register_object(conn, s->path, info->interfaces[0], &VTABLE, nullptr, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(info);
}

// Called once for each owned name. The last one prints "ready", which start_services waits for.
void on_name(GDBusConnection*, const char*, gpointer) {
  if (--g_pending_names == 0) {
    std::puts("ready");
    std::fflush(stdout);
  }
}

// With DO_NOT_QUEUE, a name already owned on the bus ends up here instead of waiting. The process
// exits with 1 and never prints "ready".
void on_lost(GDBusConnection*, const char* name, gpointer) {
  std::fprintf(stderr, "could not own %s\n", name);
  std::exit(1);
}

}  // namespace

// Unknown arguments are ignored. A trailing --log with no value leaves log unset.
int main(int argc, char** argv) {
  const char* log = nullptr;
  bool notifications = false, file_manager = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log") && i + 1 < argc)
      log = argv[++i];
    else if (!std::strcmp(argv[i], "--notifications"))
      notifications = true;
    else if (!std::strcmp(argv[i], "--file-manager"))
      file_manager = true;
  }
  // Exit code 2 means no log path was given or the file could not be opened.
  if (!log) return 2;
  g_log_file = std::fopen(log, "a");
  if (!g_log_file) return 2;
  static Service n{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   NOTIFICATIONS_XML};
  static Service f{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                   FILE_MANAGER_XML};
  for (auto [on, s] : {std::pair{notifications, &n}, std::pair{file_manager, &f}}) {
    if (!on) continue;
    ++g_pending_names;
    g_bus_own_name(G_BUS_TYPE_SESSION, s->name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus,
                   on_name, on_lost, s, nullptr);
  }
  // If neither service was asked for, nothing will call on_name, so "ready" is printed here.
  if (g_pending_names == 0) {
    std::puts("ready");
    std::fflush(stdout);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Runs until the process is killed. The test stops it with SIGTERM, and on_lost exits it
  // earlier.
  g_main_loop_run(loop);
}
