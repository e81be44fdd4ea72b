/*
 * Looks up object members, puts parsed values into a canonical form and describes a value's kind
 * for messages. `parse` reads a single value and then requires that nothing but the end follows.
 */
#include "korvo/ipc/value.hpp"

#include <algorithm>

#include "korvo/ipc/json_reader.hpp"

namespace korvo::ipc {

// The search runs from the back, so with repeated keys the last one wins, which is the same member
// `normalize` keeps.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) {
    return nullptr;
  }
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) {
      return &it->value;
    }
  }
  return nullptr;
}

void Value::normalize() {
  if (is_array()) {
    for (auto& e : as_array()) {
      e.normalize();
    }
    return;
  }
  if (!is_object()) {
    return;
  }
  auto& members = as_object();
  for (auto& m : members) {
    m.value.normalize();
  }
  auto strictly_ascending = [](const Member& a, const Member& b) { return a.key < b.key; };
  // Fast path: keys already strictly ascending means no repeats, so nothing is copied.
  if (std::adjacent_find(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        return !strictly_ascending(a, b);
      }) == members.end()) {
    return;
  }
  // Order the members by key and, among equal keys, by their place in the text; of a run
  // of equal keys the last one stays.
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Ties are broken by index, so each run of equal keys stays in text order. For keys b, a, b the
  // order is a(1), b(0), b(2).
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    int c = members[a].key.compare(members[b].key);
    return c < 0 || (c == 0 && a < b);
  });
  Object unique;
  unique.reserve(members.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    // An entry is skipped when the next entry in order has its key, so only the last of a run
    // survives. In the example that keeps a and b(2).
    if (k + 1 < order.size() && members[order[k + 1]].key == members[order[k]].key) {
      continue;
    }
    unique.push_back(std::move(members[order[k]]));
  }
  members = std::move(unique);
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  auto v = reader.value();
  if (!v) {
    return v;
  }
  // A value followed by more text fails with the reader's end error.
  if (auto r = reader.end(); !r) {
    return fail(r.error());
  }
  return v;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
  case Value::Kind::null: return std::string(found::null);
  case Value::Kind::boolean: return found::boolean(value.as_bool());
  case Value::Kind::unsigned_integer: return found::integer(value.as_unsigned());
  case Value::Kind::signed_integer: return found::integer(value.as_signed());
  case Value::Kind::floating: return found::floating(value.as_double());
  case Value::Kind::string: return found::string(value.as_string());
  case Value::Kind::array: return std::string(found::sequence);
  case Value::Kind::object: break;
  }
  return std::string(found::map);
}

}  // namespace korvo::ipc
