// A file manager stand-in that the session bus starts on demand: owns
// org.freedesktop.FileManager1, writes the URIs of the first ShowItems call
// to the file named on its command line, and exits.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Introspection data for the one ShowItems method; main parses it once, and on_bus registers its
// first interface.
const char* INTROSPECTION = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)";

// Path taken from argv[1]. main sets these globals before the loop runs, and the callbacks read
// them.
std::string g_record;
GMainLoop* g_loop = nullptr;
GDBusNodeInfo* g_info = nullptr;

// Every call gets an empty reply and then stops the loop, so the process serves exactly one call.
// Only ShowItems writes the record.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* it = nullptr;
    const gchar* startup = nullptr;
    const gchar* uri = nullptr;
    g_variant_get(params, "(as&s)", &it, &startup);
    std::string lines;
    while (g_variant_iter_loop(it, "&s", &uri)) lines += std::string(uri) + "\n";
    g_variant_iter_free(it);
    // The record is written to a side file and renamed into place, so a reader polling the record
    // path sees either no file or the whole list.
    std::string tmp = g_record + ".tmp";
    { std::ofstream(tmp) << lines; }
    std::rename(tmp.c_str(), g_record.c_str());
  }
  GDBusConnection* conn = g_dbus_method_invocation_get_connection(inv);
  g_dbus_method_invocation_return_value(inv, nullptr);
  // Flushing before quitting makes sure the reply reaches the caller before the process exits.
  g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  g_main_loop_quit(g_loop);
}

void on_bus(GDBusConnection* conn, const gchar*, gpointer) {
  // Static, because the registration keeps a pointer to the vtable for as long as the object stays
  // registered.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", g_info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
}

// If the name cannot be owned or is lost, the process exits with 0 without writing a record.
void on_lost(GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(g_loop); }

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means the argument count was wrong.
  if (argc != 2) return 2;
  g_record = argv[1];
  g_info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  g_loop = g_main_loop_new(nullptr, FALSE);
  // on_bus registers the object as soon as the bus connection exists, before the name is acquired,
  // so the name never points at a bus without the object.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, nullptr, on_lost, nullptr, nullptr);
  g_main_loop_run(g_loop);
  return 0;
}
