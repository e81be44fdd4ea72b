/*
 * Serializes a request as one JSON object, {"method":name,"params":...}, leaving params out when
 * the request carries none (monostate). Any failure the writer recorded is returned instead of the
 * text, and to_line adds the newline only on success.
 */
#include "korvo/ipc/request.hpp"

namespace korvo::ipc {
namespace {

void write_params(Writer&, const std::monostate&) {}

template <class P>
void write_params(Writer& w, const P& params) {
  w.key("params");
  codec::Record<P>::write(w, params);
}

}  // namespace

Result<std::string> Request::to_json() const {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("method");
  w.string(name());
  std::visit([&](const auto& params) { write_params(w, params); }, params_);
  w.end_object();
  if (const auto& failed = w.failure()) {
    return fail(Error{*failed});
  }
  return out;
}

Result<std::string> Request::to_line() const {
  auto line = to_json();
  if (line) {
    line->push_back('\n');
  }
  return line;
}

}  // namespace korvo::ipc
