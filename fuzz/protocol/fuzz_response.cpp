// Fuzzes the answer decoder with whole lines. Beyond not crashing, it checks what must
// hold between the forms of one answer:
// - an answer written for the page reads back to the same answer and is written the same;
// - its text form is one line, and a model token never shows in it;
// - an object of "result" and "data" decodes alike in either member order and as the
//   array [name, data], save the few faults that the held path words differently.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvo/ipc/response.hpp"

namespace {

using namespace korvo::ipc;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_decoded(const Response& response) {
  auto json = response.to_json();
  require(json.has_value());
  auto again = Response::from_json(*json);
  require(again && *again == response && again->to_json() == json);

  std::string text = response.text_form();
  for (char c : text) {
    require(static_cast<unsigned char>(c) >= 0x20);
  }
  if (const auto* token = response.get<ResponseKind::engine_model_token>()) {
    require(text == "EngineModelToken { token: \"<redacted>\", expires_at: " + token->expires_at.to_rfc3339() + " }");
  }
}

std::string written(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

// Faults that the two paths find alike but word differently: surplus elements of a
// positional record, and an enum's value that is neither a name nor a one-member object.
bool worded_by_path(const Error& straight, const Error& held) {
  const std::string& s = straight.message;
  const std::string& h = held.message;
  return s == "trailing characters" || s == "expected value" || h.ends_with(" elements in sequence") ||
         h.ends_with(" element in sequence") || h.ends_with(", expected string or map") ||
         h.ends_with(", expected map with a single key");
}

void compare_orders(std::string_view line) {
  auto held = parse(line);
  if (!held || !held->is_object() || held->as_object().size() != 2) {
    return;
  }
  const Value* result = held->find("result");
  const Value* data = held->find("data");
  if (result == nullptr || data == nullptr) {
    return;
  }
  std::string r = written(*result);
  std::string d = written(*data);
  auto straight = Response::from_json("{\"result\":" + r + ",\"data\":" + d + "}");
  auto buffered = Response::from_json("{\"data\":" + d + ",\"result\":" + r + "}");
  if (straight) {
    // The held path accepts all that the straight one does.
    require(buffered && *buffered == *straight);
  } else if (buffered) {
    // The unit value of an enum may be {} when held; that is the one thing only it takes.
    require(straight.error().message == "invalid type: map, expected unit");
  } else {
    require(straight.error().message == buffered.error().message || worded_by_path(straight.error(), buffered.error()));
  }
  if (result->is_string()) {
    auto array = Response::from_json("[" + r + "," + d + "]");
    require(array.has_value() == straight.has_value());
    require(array ? *array == *straight : array.error().message == straight.error().message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(bytes), size);
  auto response = Response::from_json(line);
  if (response) {
    check_decoded(*response);
  } else {
    require(response.error().has_position());
  }
  compare_orders(line);
  return 0;
}
