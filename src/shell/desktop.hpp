// What the desktop session offers the window shell's single-instance and deep-link
// plugins. It names no GTK type; the GTK shell implements it over D-Bus and the
// desktop's application entries.
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::shell {

// How the program was started: its arguments (the first is the program's path) and its
// working folder.
struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

class Desktop {
public:
  virtual ~Desktop() = default;

  // This process's own start.
  virtual const Launch& launch() const = 0;

  // Makes this process the one running instance of `identifier`: true, and every later
  // launch reaches `on_launch` on the main thread. When another instance runs already,
  // this launch is handed to it instead: false.
  virtual Result<bool> claim_instance(std::string_view identifier, std::function<void(Launch)> on_launch) = 0;

  // Makes this program the desktop's handler of URLs of `schemes`.
  virtual Result<> register_url_schemes(std::string_view identifier, std::string_view product_name,
                                        const std::vector<std::string>& schemes) = 0;
};

}  // namespace korvo::shell
