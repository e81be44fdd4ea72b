// The about record: the program's version and its licence notice, the licence text read
// afresh from the resource folder at every call.
#include "main/page_commands.hpp"

#include "base/diagnostic.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <expected>
#include <filesystem>

namespace korvo::main {
namespace {

constexpr std::string_view licence_file = "korvo-LICENSE.txt";

// The largest licence text that is read: a licence with every notice of a large program
// is well under a MiB.
constexpr std::uint64_t max_licence_bytes = std::uint64_t{16} * 1024 * 1024;

// The whole file as UTF-8 text; the error is the system's text, "not a regular file" (a
// FIFO there would block the reader for good), "larger than 16 MiB", or the reader's for
// bytes that are not UTF-8.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto text = base::read_regular_file(path, max_licence_bytes);
  if (!text) {
    return std::unexpected(text.error().text);
  }
  if (std::string repaired; base::replace_invalid_utf8(*text, repaired)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return *std::move(text);
}

std::expected<shell::RawJson, std::string> about_record(shell::App& app) {
  auto dir = app.resource_dir();
  if (!dir) {
    return std::unexpected("resource dir: " + dir.error().message);
  }
  auto text = read_text(*dir / "licenses" / licence_file);
  if (!text) {
    base::diagnostic("about: " + std::string(licence_file) + " is not readable: " + text.error());
  }
  std::string json;
  ipc::Writer w(json);
  w.begin_object();
  w.key("version");
  w.string(app.context().package_info.version.to_string());
  w.key("notices");
  w.begin_array();
  w.begin_object();
  w.key("file");
  w.string(licence_file);
  w.key("component");
  w.string("Korvo");
  w.key("license");
  w.string(app.state<AboutLicense>().name);
  w.key("text");
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
  w.end_object();
  w.end_array();
  w.end_object();
  return shell::RawJson{std::move(json)};
}

}  // namespace

runtime::Task<std::expected<shell::RawJson, std::string>> desktop_about(shell::App& app) {
  // Off the main thread: another process may hold a lease on the licence file, which the
  // read waits out.
  auto reading = runtime::run_blocking(app.runtime(), [&app] { return about_record(app); });
  auto read = co_await std::move(reading);
  co_return runtime::task_result(std::move(read), "about: ");
}

}  // namespace korvo::main
