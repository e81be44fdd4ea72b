#include "korvo/ipc/value.hpp"

#include <algorithm>

#include "korvo/ipc/json_reader.hpp"

namespace korvo::ipc {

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
  if (std::adjacent_find(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        return !strictly_ascending(a, b);
      }) == members.end()) {
    return;
  }
  std::stable_sort(members.begin(), members.end(), strictly_ascending);
  // Of a run of equal keys the last one, which came last in the text, stays.
  Object unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) {
      continue;
    }
    unique.push_back(std::move(members[i]));
  }
  members = std::move(unique);
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  auto v = reader.value();
  if (!v) {
    return v;
  }
  if (auto r = reader.end(); !r) {
    return fail(r.error());
  }
  return v;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
  case Value::Kind::null:
    return std::string(found::null);
  case Value::Kind::boolean:
    return found::boolean(value.as_bool());
  case Value::Kind::unsigned_integer:
    return found::integer(value.as_unsigned());
  case Value::Kind::signed_integer:
    return found::integer(value.as_signed());
  case Value::Kind::floating:
    return found::floating(value.as_double());
  case Value::Kind::string:
    return found::string(value.as_string());
  case Value::Kind::array:
    return std::string(found::sequence);
  case Value::Kind::object:
    break;
  }
  return std::string(found::map);
}

}  // namespace korvo::ipc
