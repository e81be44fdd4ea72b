// korvo-probe decode <line>: decodes one daemon answer line and writes it again in the
// form the page receives, {"result":...,"data":...}.
#include "korvo/ipc/response.hpp"
#include "probe.hpp"

namespace korvo::probe {
namespace {

int decode_command(Args args) {
  if (args.size() != 1) {
    return usage("decode");
  }
  auto response = ipc::Response::from_json(args[0]);
  if (!response) {
    return error(response.error().text());
  }
  auto json = response->to_json();
  return json ? ok(*json) : error(json.error().text());
}

}  // namespace

static Subcommand decode_registered("decode", "<line>", decode_command);

}  // namespace korvo::probe
