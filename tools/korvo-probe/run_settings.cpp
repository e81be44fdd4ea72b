/*
 * Forwards to Session::open with the settings main::build_settings gives and a fresh page asset
 * provider over the embedded page.
 */
#include "run_settings.hpp"

#include "context/page_assets.hpp"
#include "main/build_settings.hpp"

namespace korvo::probe {

std::expected<std::unique_ptr<Session>, std::string> open_program(const SessionOptions& options, Output& out) {
  return Session::open(options, main::build_settings(), std::make_unique<context::PageAssets>(korvo_embedded_page),
                       out);
}

}  // namespace korvo::probe
