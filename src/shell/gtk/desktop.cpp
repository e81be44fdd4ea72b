// The desktop session's services: one running instance per user session over D-Bus, and
// the program's entry as the desktop's handler of its URL schemes.
#include "shell/gtk/gtk_app.hpp"

#include "base/files.hpp"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <system_error>

namespace korvo::shell::gtk {
namespace {

// The arguments and the working folder travel as bytes: the system gives them as bytes,
// and a D-Bus string must be UTF-8.
constexpr char interface_xml[] =
    "<node><interface name='org.korvo.SingleInstance'>"
    "<method name='ExecuteCallback'><arg type='aay' name='argv' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/></method>"
    "</interface></node>";
constexpr char interface_name[] = "org.korvo.SingleInstance";
// The RequestName flag and the two replies that mean this connection holds the name; any other
// reply means another instance owns it.
constexpr guint32 name_flag_do_not_queue = 4;
constexpr guint32 name_primary_owner = 1;
constexpr guint32 name_already_owner = 4;
// How long a second launch waits for the running instance to take it before the claim reports it
// unreachable.
constexpr int forward_timeout_ms = 5000;

// Frees the error, if any, and returns its message; a null error or one without a message gives
// "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) {
    g_error_free(error);
  }
  return text;
}

// A floating "ay" of the text's bytes, exactly (no terminating NUL).
GVariant* bytes_variant(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// An empty array may come back with no data pointer, so a null pointer yields an empty string of
// size zero.
std::string bytes_of(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data ? data : "", size);
}

// "/com/velmora/korvo/SingleInstance" from "com.velmora.korvo": letters, digits and "_" only.
std::string object_path(std::string_view identifier) {
  // For example, "my-app.x" gives "/" then "my", with "-" turned to "_", then "app"; the "."
  // becomes "/", then "x", giving "/my_app/x/SingleInstance".
  std::string path = "/";
  for (char c : identifier) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    path += c == '.' ? '/' : plain ? c : '_';
  }
  return path + "/SingleInstance";
}

// An Exec key's program: quoted, with the characters that quoting keeps special escaped,
// "%" doubled for the field codes, and the backslashes escaped again for the key's text.
std::string exec_quoted(const std::string& program) {
  // For example, /x\y%z is first quoted as "/x\\y%%z", and doubling every backslash then gives
  // "/x\\\\y%%z".
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c == '%' ? std::string("%%") : std::string(1, c);
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return out;
}

}  // namespace

// When the link cannot be read, the error code is set and executable_ stays empty;
// register_url_schemes then uses argv's first element.
GtkDesktop::GtkDesktop(Launch launch) : launch_(std::move(launch)) {
  std::error_code ec;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
}

// Only an object that is still registered is withdrawn; claim_instance sets registration_ to 0
// once it has withdrawn the object itself.
GtkDesktop::~GtkDesktop() {
  if (connection_ && registration_) {
    g_dbus_connection_unregister_object(connection_.get(), registration_);
  }
}

Result<InstanceClaim> GtkDesktop::claim_instance(std::string_view identifier, std::function<void(Launch)> on_launch) {
  GError* error = nullptr;
  connection_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!connection_) {
    return std::unexpected(Error{"no session bus: " + take_error(error)});
  }
  const std::string name(identifier);
  const std::string path = object_path(identifier);
  // Stored before the object is exported, so a launch arriving right after registration already
  // finds its callback.
  on_launch_ = std::move(on_launch);

  // The object is in place before the name is ours, so that no launch finds it missing.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer self) {
        // Anything but ExecuteCallback with two byte-array arguments is refused with a D-Bus error
        // and never reaches on_launch.
        if (std::string_view(method) != "ExecuteCallback" || !g_variant_is_of_type(params, G_VARIANT_TYPE("(aayay)"))) {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                     "unknown method");
          return;
        }
        Launch launch;
        GVariant* args = g_variant_get_child_value(params, 0);
        for (gsize i = 0, n = g_variant_n_children(args); i < n; ++i) {
          GVariant* arg = g_variant_get_child_value(args, i);
          launch.argv.push_back(bytes_of(arg));
          g_variant_unref(arg);
        }
        g_variant_unref(args);
        GVariant* cwd = g_variant_get_child_value(params, 1);
        launch.cwd = bytes_of(cwd);
        g_variant_unref(cwd);
        // The reply goes back before the launch is delivered, so the forwarding process does not
        // wait on whatever on_launch does.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        static_cast<GtkDesktop*>(self)->deliver(std::move(launch));
      },
      nullptr,
      nullptr,
      {}};
  // `this` is the user data that the handler casts back, so this object must outlive the
  // registration; the destructor withdraws it.
  registration_ = g_dbus_connection_register_object(connection_.get(), path.c_str(), node->interfaces[0], &vtable, this,
                                                    nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!registration_) {
    return std::unexpected(Error{"cannot export the instance object: " + take_error(error)});
  }

  // Asks for the name without queueing, so if another connection owns it the answer comes at once
  // instead of waiting for the name to be freed.
  GVariant* reply = g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), name_flag_do_not_queue),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    return std::unexpected(Error{"cannot ask for the name " + name + ": " + take_error(error)});
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Holding the name, whether newly or already, makes this the first instance, which is the
  // default InstanceClaim.
  if (answer == name_primary_owner || answer == name_already_owner) {
    return InstanceClaim{};
  }

  // Another instance runs: it gets this launch, and this process goes.
  g_dbus_connection_unregister_object(connection_.get(), registration_);
  registration_ = 0;
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
  for (const auto& a : launch_.argv) {
    g_variant_builder_add_value(&argv, bytes_variant(a));
  }
  // Builds the (aayay) pair that the handler checks for: every argument, then the working folder,
  // each as raw bytes.
  GVariant* args[] = {g_variant_builder_end(&argv), bytes_variant(launch_.cwd)};
  GVariant* done = g_dbus_connection_call_sync(connection_.get(), name.c_str(), path.c_str(), interface_name,
                                               "ExecuteCallback", g_variant_new_tuple(args, 2), nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, forward_timeout_ms, nullptr, &error);
  // No reply within the timeout, or an error from the owner, leaves this launch unhandled by
  // either process.
  if (!done) {
    return InstanceClaim{InstanceClaim::Kind::unreachable, take_error(error)};
  }
  g_variant_unref(done);
  return InstanceClaim{InstanceClaim::Kind::handed_over, {}};
}

// Does nothing when no callback was set.
void GtkDesktop::deliver(Launch launch) {
  if (on_launch_) {
    on_launch_(std::move(launch));
  }
}

Result<> GtkDesktop::register_url_schemes(std::string_view identifier, std::string_view product_name,
                                          const std::vector<std::string>& schemes) {
  // An empty list of schemes registers nothing and succeeds without touching any file.
  if (schemes.empty()) {
    return {};
  }
  if (launch_.argv.empty() && executable_.empty()) {
    return std::unexpected(Error{"the program's path is unknown"});
  }
  // The resolved executable is preferred; argv's first element is used only when /proc/self/exe
  // could not be read.
  const std::string program = executable_.empty() ? launch_.argv.front() : executable_.string();
  // A line break would end the Exec value and start a new key in the entry.
  if (program.find_first_of("\n\r") != std::string::npos) {
    return std::unexpected(Error{"the program's path cannot stand in a desktop entry"});
  }
  std::string mime;
  // Each scheme becomes one MimeType item ending in ";". For example, {"a", "b"} gives
  // "x-scheme-handler/a;x-scheme-handler/b;".
  for (const auto& s : schemes) {
    mime += "x-scheme-handler/" + s + ";";
  }
  // The %u after the program lets the desktop pass the opened URL as one argument.
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(product_name) +
                      "\nExec=" + exec_quoted(program) + " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n";
  const std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected(Error{"creating " + base::path_text(folder) + ": " + made.error()});
  }
  const std::string file_name = std::string(identifier) + "-handler.desktop";
  const auto file = folder / file_name;
  auto temp = file;
  temp += ".tmp";
  if (auto written = base::write_file_atomic(file, temp, entry, base::StemFile::foreign, base::private_file);
      !written) {
    return std::unexpected(Error{written.error().text()});
  }
  // The entry is read back as an application before it is made a handler, so a file that GIO
  // cannot load fails here.
  auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) {
    return std::unexpected(Error{"the desktop entry " + base::path_text(file) + " does not load"});
  }
  // Schemes are set one by one; a failure stops at that scheme, and the schemes before it stay
  // set.
  for (const auto& s : schemes) {
    GError* error = nullptr;
    const std::string type = "x-scheme-handler/" + s;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), &error)) {
      return std::unexpected(Error{"making it the handler of " + type + ": " + take_error(error)});
    }
  }
  return {};
}

}  // namespace korvo::shell::gtk
