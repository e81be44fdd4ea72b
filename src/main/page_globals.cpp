// The page-globals script of the main window; the keyboard scripts beside it are generated
// from src/main/js.
#include "main/page_scripts.hpp"

#include "shell/json_text.hpp"

namespace korvo::main::page_scripts {

std::string globals(std::string_view api_origin, bool refresh, bool strict) {
  std::string session =
      std::string("{\"refresh\":") + (refresh ? "true" : "false") + ",\"strict\":" + (strict ? "true" : "false") + "}";
  return "Object.defineProperty(window, '__KORVO_NATIVE_HTTP__', { value: " + shell::json_string(api_origin) +
         " });Object.defineProperty(window, '__KORVO_NATIVE_SESSION__', { value: Object.freeze(" + session + ") });";
}

}  // namespace korvo::main::page_scripts
