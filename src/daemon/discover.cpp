// How daemon, command-line tool and account stand against the page, in one answer.
#include "runtime/frame_warning.hpp"

#include "daemon/daemon.hpp"

#include "base/text.hpp"
#include "korvo_cli/korvo_cli.hpp"
#include "url/url.hpp"

#include <algorithm>

namespace korvo::daemon {
namespace {

// What the answer says of the command-line tool; when none is found, path and version stay empty.
struct CliStatus {
  bool installed = false;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> version;
  bool updatable = false;
  std::optional<std::string> update_hint;
};

}  // namespace
}  // namespace korvo::daemon

namespace korvo::ipc {
template <>
struct RecordTraits<daemon::CliStatus> {
  using R = daemon::CliStatus;
  static constexpr std::string_view name = "struct CliStatus";
  static constexpr std::tuple fields{
      field<&R::installed, codec::Bool>("installed"),
      field<&R::path, codec::Path, Rule::nullable>("path"),
      field<&R::version, codec::Text, Rule::nullable>("version"),
      field<&R::updatable, codec::Bool>("updatable"),
      field<&R::update_hint, codec::Text, Rule::optional>("update_hint"),
  };
};
}  // namespace korvo::ipc

namespace korvo::daemon {
namespace {

namespace codec = ipc::codec;

// Runs on the blocking pool. With no tool found, cli_update_hint gets no path and returns its
// default rule, so the status says not updatable and carries no hint.
CliStatus inspect_cli() {
  CliStatus status;
  auto found = korvo_cli::find_installed_cli();
  if (found) {
    status.installed = true;
    status.path = found->path;
    status.version = found->version;
  }
  CliUpdateRule rule = cli_update_hint(status.path);
  status.updatable = rule.updatable;
  status.update_hint = std::move(rule.update_hint);
  return status;
}

bool same_text_cloud(std::string_view a, std::string_view b) {
  while (a.ends_with('/')) {
    a.remove_suffix(1);
  }
  while (b.ends_with('/')) {
    b.remove_suffix(1);
  }
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The same cloud: equal origins when both parse as URLs, else equal texts without their
// trailing "/" and without regard to ASCII case.
bool same_cloud(std::string_view daemon_cloud, std::string_view page_cloud) {
  std::string_view a = base::trim_unicode_space(daemon_cloud);
  std::string_view b = base::trim_unicode_space(page_cloud);
  auto ua = url::Url::parse(a);
  auto ub = url::Url::parse(b);
  // Origins are compared only when both texts parse; if either fails, both are compared as trimmed
  // text instead.
  if (ua && ub) {
    return ua->origin() == ub->origin();
  }
  return same_text_cloud(a, b);
}

// Writes the answer: "kind" first, then the variant's members.
class Discovery {
public:
  // out_ is declared before w_, so the string exists when the writer is built over it. The
  // constructor opens the object and writes kind; each later call appends members in call order.
  explicit Discovery(std::string_view kind) : w_(out_) {
    w_.begin_object();
    w_.key("kind");
    w_.string(kind);
  }
  Discovery& cli(const CliStatus& status) {
    ipc::write_member<codec::Record<CliStatus>>(w_, "cli", status);
    return *this;
  }
  Discovery& hello(const ipc::HelloInfo& info) {
    ipc::write_member<codec::Record<ipc::HelloInfo>>(w_, "hello", info);
    return *this;
  }
  Discovery& text(std::string_view key, std::string_view value) {
    w_.key(key);
    w_.string(value);
    return *this;
  }
  Discovery& versions(const ipc::HelloInfo& info) {
    text("daemon_version", info.daemon_version);
    w_.key("ipc_version");
    w_.unsigned_integer(info.ipc_version);
    return *this;
  }
  Discovery& flag(std::string_view key, bool value) {
    w_.key(key);
    w_.boolean(value);
    return *this;
  }
  // Closes the object and moves out_ away, so done must be the last call on a Discovery; a writer
  // failure becomes a "JSON error:" text instead of the JSON.
  PageResult done() {
    w_.end_object();
    if (const auto& failed = w_.failure()) {
      return std::unexpected("JSON error: " + *failed);
    }
    return shell::RawJson{std::move(out_)};
  }

private:
  std::string out_;
  ipc::Writer w_;
};

// The account is named by its e-mail, else its user id, else "another account"; hosts_runners is
// true when any workspace in the hello reports at least one runner.
PageResult mismatch(const ipc::HelloInfo& info, const ipc::HelloAccount& account, const std::string& daemon_cloud) {
  std::string who = account.email ? *account.email : account.user_id ? *account.user_id : "another account";
  bool hosts_runners = std::any_of(info.workspaces.begin(), info.workspaces.end(),
                                   [](const ipc::HelloWorkspace& w) { return w.runners > 0; });
  return Discovery("account_mismatch")
      .text("daemon_account", who)
      .text("daemon_cloud_url", daemon_cloud)
      .flag("hosts_runners", hosts_runners)
      .done();
}

}  // namespace

// Probes first, then inspects the tool. A socket path that cannot be resolved ends the command
// before either, and a failed inspection ends it even when the daemon answered.
runtime::Task<PageResult> daemon_discover(runtime::Runtime& rt, AppIdentity identity) {
  auto path = socket_path();
  if (!path) {
    co_return std::unexpected(path.error());
  }
  auto probing = hello(*std::move(path));
  HelloProbe probe = co_await std::move(probing);

  // The tool is looked at whatever the probe found; it starts child processes.
  auto inspecting = runtime::run_blocking(rt, inspect_cli);
  auto cli = co_await std::move(inspecting);
  if (!cli) {
    co_return std::unexpected("detecting the CLI: " + cli.error());
  }

  // A failed hello, whatever its cause, is answered as too_old. Only not_answering leaves the tool
  // out and gives the probe's text as the reason.
  switch (probe.kind) {
  case HelloProbe::Kind::not_running: co_return Discovery("no_daemon").cli(*cli).done();
  case HelloProbe::Kind::failed: co_return Discovery("too_old").cli(*cli).done();
  case HelloProbe::Kind::not_answering: co_return Discovery("not_answering").text("reason", probe.text).done();
  case HelloProbe::Kind::hello: break;
  }
  // A hello probe always carries the daemon's answer; one without reads as a failed hello.
  if (!probe.info) {
    co_return Discovery("too_old").cli(*cli).done();
  }
  const ipc::HelloInfo& info = *probe.info;
  // Only versions 6 and 7 go on. Below 6 the answer is too_old with the versions and the tool;
  // above 7 it is app_too_old with the versions alone.
  if (info.ipc_version < 6) {
    co_return Discovery("too_old").versions(info).cli(*cli).done();
  }
  if (info.ipc_version > 7) {
    co_return Discovery("app_too_old").versions(info).done();
  }
  if (!info.account) {
    co_return Discovery("signed_out").hello(info).done();
  }
  // The account's own cloud is used unless it is empty; the same choice is compared here and shown
  // in a mismatch.
  const std::string& daemon_cloud = info.account->cloud_url.empty() ? info.cloud_url : info.account->cloud_url;
  if (same_cloud(daemon_cloud, identity.cloud_url) && accounts_match(identity, *info.account)) {
    co_return Discovery("compatible").hello(info).done();
  }
  co_return mismatch(info, *info.account, daemon_cloud);
}

}  // namespace korvo::daemon
