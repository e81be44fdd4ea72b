// The program's entry point: start-up, then the GTK shell's main loop.
#include "base/diagnostic.hpp"
#include "context/page_assets.hpp"
#include "main/build_settings.hpp"
#include "main/connect_src.hpp"
#include "main/startup.hpp"
#include "main/zoom.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <csignal>
#include <cstdlib>

// libcurl loads GnuTLS along (for its RTMP support, which the HTTP client never uses), and
// GnuTLS sets itself up in a constructor in every process that loads it: priorities, random
// generator, crypto back-ends, about 0.75 MiB resident for nothing. A program that defines
// this function, looked up by the library at load time, skips that implicit set-up (what
// GnuTLS's own GNUTLS_SKIP_GLOBAL_INIT expands to, without needing its headers); every
// user of GnuTLS that may load into this process (librtmp, GIO's TLS module) calls
// gnutls_global_init() itself, which still sets it up in full when it is called.
extern "C" [[gnu::used]] int skip_implicit_gnutls_setup() __asm__("_gnutls_global_init_skip");
extern "C" int skip_implicit_gnutls_setup() { return 1; }

int main(int argc, char** argv) {
  using namespace korvo;
  // A write into a pipe or socket whose reader has gone fails instead of ending the
  // program; children get the default action back when they start.
  std::signal(SIGPIPE, SIG_IGN);
  const auto& settings = korvo::main::build_settings();
  auto prepared = korvo::main::prepare(settings, std::make_unique<context::PageAssets>(korvo_embedded_page));
  if (!prepared) {
    base::diagnostic("Error: " + prepared.error().debug);
    return 1;
  }
  // Building the application needs the display.
  if (!shell::gtk::init()) {
    base::diagnostic("Error: " + korvo::main::debug_form("cannot open the display"));
    return 1;
  }
  shell::gtk::Options options;
  options.argv.assign(argv, argv + argc);
  if (settings.test_hooks) {
    if (const char* control = std::getenv("KORVO_TEST_CONTROL")) {
      options.control_socket = control;
    }
    options.zoom_factor = [](shell::App& app) {
      auto& zoom = app.state<korvo::main::ZoomState>();
      std::lock_guard lock(zoom.mutex);
      return zoom.factor;
    };
  }
  if (!settings.resource_dir.empty()) {
    options.resource_dir = std::string(settings.resource_dir);
  }
  auto app = shell::gtk::build(std::move(prepared->builder), std::move(prepared->context), std::move(options));
  if (!app) {
    base::diagnostic("Error: " + korvo::main::debug_form(app.error().message));
    return 1;
  }
  // The main loop; the process ends inside it.
  shell::gtk::run(*std::move(app));
}
