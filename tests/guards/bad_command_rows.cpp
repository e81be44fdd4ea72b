// Rows of a command table that do not fit their bodies, one of each kind. Compiling this
// file fails with exactly one error per row, the static assertion that says what does not
// fit (test_bad_command_rows.py holds it to that); only that test builds it.
#include "shell/command_table.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>

namespace korvo::testing {
namespace {

namespace key = shell::key;
using shell::async;
using shell::RawJson;
using shell::sync;
using Answer = std::expected<RawJson, std::string>;

struct NoJson {};
struct NotAKey {};

std::expected<std::string, std::string> pong() { return "pong"; }
Answer echo(std::string text) { return RawJson{std::move(text)}; }
Answer flag(bool on) { return RawJson{on ? "true" : "false"}; }
std::optional<RawJson> maybe() { return std::nullopt; }
void silent(shell::App& /*app*/) {}
runtime::Task<Answer> later(const std::string& text) { co_return RawJson{text}; }
runtime::Task<Answer> task() { co_return RawJson{"null"}; }
std::expected<NoJson, std::string> no_json() { return NoJson{}; }

[[maybe_unused]] constexpr std::array rows{
    async<"text_answer", pong>(),
    async<"more_keys", echo, key::text<"a">, key::text<"b">>(),
    async<"fewer_keys", echo>(),
    async<"key_kind", flag, key::text<"on">>(),
    async<"result_type", maybe>(),
    async<"answers_itself", silent>(),
    async<"key_by_reference", later, key::text<"text">>(),
    sync<"task_on_main_thread", task>(),
    async<"no_json", no_json>(),
    async<"not_a_function", [] { return Answer(RawJson{"null"}); }>(),
    async<"not_a_key", echo, NotAKey>(),
};

}  // namespace
}  // namespace korvo::testing
