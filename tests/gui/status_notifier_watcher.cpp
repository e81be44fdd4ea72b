// A status-notifier watcher for the GUI tests, as a desktop with such a panel runs one: it
// owns org.kde.StatusNotifierWatcher on the session bus, says a host is registered, and
// takes the items that register. One line on standard output for each thing seen:
//   owned                  the name is ours
//   registered <service>   an item registered itself
// It ends when standard input closes.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* interface_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::vector<std::string> items;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // An item names its object path or its bus name; the path is on the caller's connection.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    items.push_back(item);
    say("registered " + item);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  const std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") {
    return g_variant_new_boolean(TRUE);
  }
  if (name == "ProtocolVersion") {
    return g_variant_new_int32(0);
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    g_variant_builder_add(&list, "s", item.c_str());
  }
  return g_variant_builder_end(&list);
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer loop) {
  char buffer[256];
  if (read(0, buffer, sizeof buffer) <= 0) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, &error);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!node || !bus) {
    std::fprintf(stderr, "watcher: %s\n", error ? error->message : "no session bus");
    return 1;
  }
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                         &error)) {
    std::fprintf(stderr, "watcher: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer) { say("owned"); },
      [](GDBusConnection*, const char*, gpointer) {
        std::fprintf(stderr, "watcher: the name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
  g_main_loop_run(loop);
  return 0;
}
