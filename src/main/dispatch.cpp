#include "main/dispatch.hpp"

#include <array>
#include <string_view>

namespace korvo::main {
namespace {

constexpr std::array<std::string_view, 58> command_names{
    "zoom_in", "desktop_about", "desktop_pending_update", "desktop_clear_web_data", "open_in_browser",
    "daemon_hello", "daemon_status", "daemon_runners", "daemon_discover", "daemon_reconnect", "daemon_active_runs",
    "daemon_engine_status", "daemon_engine_set_paused", "daemon_engine_settings_get", "daemon_engine_settings_set",
    "daemon_engine_runner_add", "daemon_engine_runner_remove", "daemon_engine_runner_rebind",
    "daemon_credentials_reload", "desktop_api_request", "desktop_api_stream", "desktop_api_cancel",
    "desktop_session_handoff", "auth_sync_get", "auth_sync_set", "auth_sync_mark_sign_in", "chat_warm", "chat_send",
    "chat_close", "chat_cancel", "chat_decide", "chat_list_sessions", "chat_get_session", "chat_create_session",
    "chat_rename_session", "chat_set_thread_id", "chat_delete_session", "chat_list_events", "chat_append_event",
    "chat_clear_history", "chat_working_dir", "chat_approval_modes_load", "chat_approval_modes_save",
    "desktop_notices_load", "desktop_notices_record", "desktop_notices_dismiss", "legacy_scan",
    "legacy_restore_folder", "legacy_finish", "detect_korvo_cli", "install_korvo_cli", "korvo_cli_login",
    "korvo_cli_logout", "korvo_cli_engine_login", "daemon_install_service", "daemon_ensure_engine",
    "daemon_update_cli", "desktop_install_update"};

}  // namespace

bool dispatch_command(shell::Invoke& invoke) {
  for (auto name : command_names) {
    if (invoke.command == name) {
      invoke.responder.reject("command " + invoke.command + " is not available in this build yet");
      return true;
    }
  }
  return false;
}

}  // namespace korvo::main
