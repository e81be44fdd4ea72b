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

// How a launch met the running instance of the program.
struct InstanceClaim {
  enum class Kind {
    first,        // no other instance runs: this one is it
    handed_over,  // another instance runs and has this launch now
    unreachable,  // another instance holds the name but did not take the launch
  };
  Kind kind = Kind::first;
  std::string detail;  // why the other instance could not be reached
};

class Desktop {
public:
  virtual ~Desktop() = default;

  // This process's own start.
  virtual const Launch& launch() const = 0;

  // Makes this process the one running instance of `identifier`, every later launch then
  // reaching `on_launch` on the main thread; when another instance runs already, this
  // launch is handed to it instead. An error: the session offers no way to tell.
  virtual Result<InstanceClaim> claim_instance(std::string_view identifier, std::function<void(Launch)> on_launch) = 0;

  // Makes this program the desktop's handler of URLs of `schemes`.
  virtual Result<> register_url_schemes(std::string_view identifier, std::string_view product_name,
                                        const std::vector<std::string>& schemes) = 0;
};

}  // namespace korvo::shell
