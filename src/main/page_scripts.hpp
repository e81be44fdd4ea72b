// The main window's scripts: the page globals, and two keyboard repairs.
#pragma once

#include <string>
#include <string_view>

namespace korvo::main::page_scripts {

extern const std::string_view zoom_keys;
extern const std::string_view undo_redo;

// Defines __KORVO_NATIVE_HTTP__ (the API origin) and __KORVO_NATIVE_SESSION__ (a frozen
// object with `refresh` and `strict`) on `window`, neither writable nor deletable.
std::string globals(std::string_view api_origin, bool refresh, bool strict);

}  // namespace korvo::main::page_scripts
