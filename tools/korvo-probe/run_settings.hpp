// The program's own build settings and embedded page, with which korvo-probe's invoke
// and script forms start it.
#pragma once

#include "session/session.hpp"

namespace korvo::probe {

// Opens a session of the program as built, or gives the error line's text.
std::expected<std::unique_ptr<Session>, std::string> open_program(const SessionOptions& options, Output& out);

}  // namespace korvo::probe
