#include "base/diagnostic.hpp"

#include <cstdio>
#include <string>

namespace korvo::base {

void diagnostic(std::string_view line) {
  // One write, so that lines from several threads never interleave.
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace korvo::base
