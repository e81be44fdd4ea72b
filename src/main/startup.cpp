#include "main/startup.hpp"

#include "app_shell/app_shell.hpp"
#include "base/diagnostic.hpp"
#include "base/text.hpp"
#include "chat/chat.hpp"
#include "desktop_http/desktop_http.hpp"
#include "main/connect_src.hpp"
#include "main/deep_link.hpp"
#include "main/dispatch.hpp"
#include "main/page_commands.hpp"
#include "main/window_and_tray.hpp"
#include "main/windows.hpp"
#include "main/zoom.hpp"
#include "shell/plugins.hpp"
#include "shell/scripts.hpp"
#include "updates/updates.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvo::main {

namespace {

constexpr std::size_t context_stack_size = std::size_t{8} * 1024 * 1024;

struct ContextJob {
  std::unique_ptr<context::AssetProvider> assets;
  context::ContextInputs inputs;
  std::optional<context::AppContext> result;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
context::AppContext build_context_on_thread(std::unique_ptr<context::AssetProvider> assets,
                                            context::ContextInputs inputs) {
  ContextJob job{std::move(assets), std::move(inputs), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "gen-ctx-create");
        auto* j = static_cast<ContextJob*>(data);
        auto built = context::build_context(std::move(j->assets), j->inputs);
        if (!built) {
          shell::report_unexpected(built.error());
          return nullptr;
        }
        j->result = std::move(*built);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    shell::unexpected_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    shell::unexpected_stop("the generated " + std::string(context::SHELL_NAME) + " `Context` panicked during creation");
  }
  return std::move(*job.result);
}

url::Url sign_in_url(std::string_view target, const url::Url& server_url) {
  auto trimmed = base::trim_unicode_space(target);
  if (trimmed.empty()) {
    return server_url;
  }
  auto parsed = url::Url::parse(trimmed);
  return parsed ? *std::move(parsed) : server_url;
}

}  // namespace

std::expected<Prepared, StartError> prepare(const BuildSettings& s, std::unique_ptr<context::AssetProvider> assets) {
  // The start line comes first, before any check can fail.
  base::diagnostic("Korvo: mode=" + std::string(s.build_mode) + " server target " + std::string(s.api_base) +
                   " (oss-sha " + std::string(s.oss_sha) + ")");

  // The server URL and the base of the API transport, both from the API base.
  auto server_url = url::Url::parse(s.api_base);
  if (!server_url) {
    return std::unexpected(StartError{server_url.error().debug()});
  }
  auto transport_base = url::Url::parse(s.api_base);
  if (!transport_base) {
    return std::unexpected(StartError{transport_base.error().debug()});
  }
  const std::string api_origin = transport_base->origin().serialize();

  // The page must have been built against the API the native transport serves; a mismatch
  // only warns, since the page then merely goes without the transport.
  if (auto page_base = url::Url::parse(s.page_api_base); page_base && page_base->origin() != transport_base->origin()) {
    base::diagnostic("Korvo: WARNING the bundled SPA was built against API base " + std::string(s.page_api_base) +
                     " but this binary's native transport serves " + api_origin +
                     " \u2014 API requests will bypass it and go out without session cookies (401s). Rebuild "
                     "both with the same VITE_API_BASE_URL (KORVO_URL only sets the sign-in target).");
  }

  // The transport's state: the HTTP client, which follows no redirects by itself, and a
  // session refresh URL that passes the API URL rule.
  auto http = desktop_http::DesktopHttp::create(*transport_base);
  if (!http) {
    return std::unexpected(StartError{debug_form(http.error())});
  }

  // The page starts at its index; the sign-in target falls back to the server.
  const std::string start_page = "index.html";
  auto config = std::make_unique<app_shell::AppConfig>(
      app_shell::AppConfig{*server_url, sign_in_url(s.sign_in_target, *server_url), {}});

  // The built-in configuration, built on a thread of its own with a large stack.
  context::ContextInputs inputs;
  inputs.version_text = s.bad_version.empty() ? context::package_version : s.bad_version;
  inputs.service_host = server_url->host();
  inputs.updater_endpoint = s.updater_endpoint;
  inputs.updater_pubkey = s.updater_pubkey;
  inputs.bundle_type = s.bundle_type;
  inputs.page_api_scripts = shell::scripts::page_api();
  inputs.installer_url = s.installer_url;
  inputs.installer_sha256 = s.installer_sha256;
  auto ctx = build_context_on_thread(std::move(assets), std::move(inputs));

  // Extra connect sources of the build, refused when they would let the page reach the API
  // around the transport.
  if (auto ok = extend_connect_src(ctx, s.csp_connect_src, *transport_base, api_origin); !ok) {
    return std::unexpected(StartError{debug_form(ok.error())});
  }

  // The origin the embedded page is served from.
  auto bundle = url::Url::parse(app_shell::BUNDLE_ORIGIN);
  if (!bundle) {
    shell::unexpected_stop("BUNDLE_ORIGIN is a valid URL");
  }
  config->bundle_url = *std::move(bundle);

  // Update settings in the context switch the updater on.
  const bool has_updater = ctx.config.plugins.contains("updater");

  // Plugins, in the order the page scripts expect them.
  shell::Builder builder;
  builder.plugin(shell::plugins::single_instance(on_second_launch))
      .plugin(shell::plugins::deep_link())
      .plugin(shell::plugins::opener())
      .plugin(shell::plugins::dialog());
  if (has_updater) {
    builder.plugin(shell::plugins::updater(updates::plugin_commands()));
  }

  // Handlers and state objects; the dispatcher counts on every state object being
  // registered before it is installed.
  builder.on_window_event(on_window_event)
      .manage(std::make_unique<ZoomState>())
      .manage(std::make_unique<SchemeRegistration>())
      .manage(std::make_unique<DeepLinkTurns>())
      .manage(*std::move(http))
      .manage(std::move(config))
      .manage(std::make_unique<chat::ChatState>())
      .manage(std::make_unique<updates::UpdateState>())
      .manage(std::make_unique<AboutLicense>(AboutLicense{std::string(s.license_name)}))
      .invoke_handler(dispatch_command)
      .on_page_load(on_page_load)
      .setup(
          [inputs = SetupInputs{start_page, has_updater, false}](shell::App& app) { return setup_app(app, inputs); });

  return Prepared{std::move(builder), std::move(ctx)};
}

}  // namespace korvo::main
