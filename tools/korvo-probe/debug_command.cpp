// korvo-probe debug <line>: decodes one daemon answer line and gives its one-line text
// form, the one that error messages quote, as a JSON string.
#include "korvo/ipc/response.hpp"
#include "probe.hpp"

namespace korvo::probe {
namespace {

int debug_command(Args args) {
  if (args.size() != 1) {
    return usage("debug");
  }
  auto response = ipc::Response::from_json(args[0]);
  if (!response) {
    return error(response.error().text());
  }
  std::string json;
  ipc::append_json_string(json, response->text_form());
  return ok(json);
}

}  // namespace

static Subcommand debug_registered("debug", "<line>", debug_command);

}  // namespace korvo::probe
