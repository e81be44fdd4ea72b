// korvo-probe record <Name> <json> [--buffered]: reads one daemon record (or enum) by its
// type name and writes it again. The text is read straight by default; with --buffered
// it is first held whole, as an answer whose data came before its kind.
#include "korvo/ipc/records.hpp"
#include "probe.hpp"

namespace korvo::probe {
namespace {

int record_command(Args args) {
  bool buffered = args.size() == 3 && args[2] == "--buffered";
  if (args.size() != 2 && !buffered) {
    return usage("record");
  }
  const ipc::RecordByName* record = ipc::find_record(args[0]);
  if (record == nullptr) {
    return usage("record");
  }
  ipc::Result<std::string> out;
  if (buffered) {
    auto held = ipc::parse(args[1]);
    out = held ? record->from_value(*held, ipc::HeldMode::buffered) : ipc::fail(held.error());
  } else {
    out = record->from_text(args[1]);
  }
  return out ? ok(*out) : error(out.error().text());
}

}  // namespace

static Subcommand record_registered("record", "<Name> <json> [--buffered]", record_command);

}  // namespace korvo::probe
