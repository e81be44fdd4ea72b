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

// The five page-API scripts every webview receives, core first.
inline std::vector<std::string_view> page_api() { return {core, deep_link, dialog, opener, updater}; }

}  // namespace korvo::shell::scripts
