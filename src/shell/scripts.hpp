// The page scripts of the window shell and its plugins (src/shell/js), compiled in.
#pragma once

#include <string_view>
#include <vector>

namespace korvo::shell::scripts {

extern const std::string_view core;
extern const std::string_view deep_link;
extern const std::string_view dialog;
extern const std::string_view opener;
extern const std::string_view updater;
extern const std::string_view opener_clicks;
extern const std::string_view dialog_replacements;
// The shell's own scripts, which every document receives first, whatever else it gets:
// the guard against foreign frames, and the bridge's body reader.
extern const std::string_view frame_guard;
extern const std::string_view ipc_bodies;

// The five page-API scripts every webview receives, core first.
inline std::vector<std::string_view> page_api() { return {core, deep_link, dialog, opener, updater}; }

}  // namespace korvo::shell::scripts
