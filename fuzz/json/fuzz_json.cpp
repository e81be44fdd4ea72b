// Fuzzes the JSON reader and every record decoder. The first byte picks a record by its
// place in the name table; the rest is the text. Beyond not crashing, it checks what
// must hold between the paths:
// - a record read straight and written again reads back to the same text;
// - when the text also parses whole, the held path gives the same record;
// - held values write and parse back unchanged, and what parses can be skipped;
// - a value read into its written form (JsonText) reads where the held value reads, fails
//   alike where it fails, is what the held value writes once ordered, and reads back to
//   itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvo/ipc/records.hpp"

namespace {

using namespace korvo::ipc;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::string written(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  auto records = records_by_name();
  const RecordByName& record = records[data[0] % records.size()];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto straight = record.from_text(text);
  if (straight) {
    auto again = record.from_text(*straight);
    require(again && *again == *straight);
  } else {
    (void)straight.error().text();
  }

  auto held = parse(text);
  auto compact = JsonText::parse(text);
  require(compact.has_value() == held.has_value());
  if (!held) {
    require(compact.error() == held.error());
    return 0;
  }
  Value ordered = *held;
  ordered.normalize();
  require(compact->text() == written(ordered));
  require(JsonText::parse(compact->text()) == *compact);
  auto buffered = record.from_value(*held, HeldMode::buffered);
  auto page = record.from_value(*held, HeldMode::page);
  if (straight) {
    require(buffered && *buffered == *straight);
  }
  if (page) {
    require(buffered && *buffered == *page);
  }
  require(!buffered || buffered->find('\n') == std::string::npos);

  std::string once = written(*held);
  auto reread = parse(once);
  require(reread && written(*reread) == once);

  Reader skipper(text);
  require(skipper.skip() && skipper.end());
  return 0;
}
