// The calls with deadlines and the page commands against the fake daemon, in a private
// runtime folder.
#include "runtime/frame_warning.hpp"

#include "fake_daemon.hpp"
#include "support/run_task.hpp"

#include "daemon/daemon.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using daemon::PageResult;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// Used as runner_id and run_id in the scripted answers and in the expected page JSON.
const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A hello body with the given ipc_version. `more` is inserted before "engine", e.g. an account or
// workspaces.
std::string hello_json(int version, const std::string& more = "") {
  return R"({"daemon_version":"1.2.3","ipc_version":)" + std::to_string(version) +
         R"(,"cloud_url":"https://cloud.korvo.example")" + more + R"(,"engine":"available"})";
}

// Wraps a result kind and its data as a single scripted answer for the fake.
std::string answer(std::string_view kind, std::string_view data) {
  return R"({"answer": {"result": ")" + std::string(kind) + R"(", "data": )" + std::string(data) + "}}";
}

// Each test gets its own HOME and runtime folder, and the daemon's socket in it.
class Daemon : public ::testing::Test {
protected:
  // `home_` is declared before `socket_`, which is built from it. The socket's folder is created,
  // but no fake serves it until `serve`.
  Daemon() : socket_(home_.runtime() / "korvo" / "korvo.sock") { fs::create_directories(socket_.parent_path()); }

  template <class T>
  T run(runtime::Task<T> task) {
    // Runs the task to completion on the fixture's 4-worker runtime and returns its result.
    return run_task(rt_, std::move(task));
  }

  void serve(const std::string& script) { fake_.emplace(socket_, script); }
  std::string requests() const { return fake_->requests(); }

  // The exact text when no socket file exists: the OS reports "No such file or directory", error
  // 2.
  std::string not_running() const {
    return "Korvo is not running on this computer (connecting to runner IPC at " + socket_.native() +
           ": No such file or directory (os error 2))";
  }

  using Env = ScopedEnv;

  TempHome home_;
  fs::path socket_;
  runtime::Runtime rt_{4};
  std::optional<FakeDaemon> fake_;
};

PageResult ok(std::string json) { return PageResult(std::move(json)); }

PageResult err(std::string text) { return std::unexpected(std::move(text)); }

TEST_F(Daemon, NoDaemonAtAll) {
  // Page commands give the cause in parentheses, while `daemon_hello` gives the short text alone,
  // and the probe classifies the failure as not_running.
  EXPECT_EQ(run(daemon::daemon_status()), err(not_running()));
  EXPECT_EQ(run(daemon::daemon_engine_runner_remove("r")), err(not_running()));
  EXPECT_EQ(run(daemon::daemon_hello()), err("Korvo is not running on this computer"));
  auto probe = run(daemon::hello(socket_));
  EXPECT_EQ(probe.kind, daemon::HelloProbe::Kind::not_running);

  // A socket file with nothing listening makes the connection refused, error 111, which is still
  // reported as not running.
  make_stale_socket(socket_);
  EXPECT_EQ(run(daemon::daemon_active_runs()),
            err("Korvo is not running on this computer (connecting to runner IPC at " + socket_.native() +
                ": Connection refused (os error 111))"));
  EXPECT_EQ(run(daemon::daemon_hello()), err("Korvo is not running on this computer"));
}

TEST_F(Daemon, ASocketPathThePlatformRefusesIsNotAnswering) {
  // 100 extra characters make the socket path longer than a Unix socket address allows. That
  // counts as not answering, not as not running.
  std::string deep = home_.root().native() + "/" + std::string(100, 'd');
  Env runtime("XDG_RUNTIME_DIR", deep.c_str());
  EXPECT_EQ(run(daemon::daemon_reconnect()),
            err("Korvo on this computer is not answering (connecting to runner IPC at " + deep +
                "/korvo/korvo.sock: path must be shorter than SUN_LEN)"));
  EXPECT_EQ(run(daemon::daemon_hello()),
            err("connecting to runner IPC at " + deep + "/korvo/korvo.sock: path must be shorter than SUN_LEN"));
}

TEST_F(Daemon, FailuresAfterTheConnection) {
  serve(R"({"methods": {
      "status_get": {"answer": {"result": "error", "data": {"code": -5, "message": "engine busy"}}},
      "engine_status": {"answer": {"result": "ack"}},
      "credentials_reload": {"close": true},
      "reconnect": {"raw_hex": "7b22726573756c74223a2261636b227d0aff0a"},
      "config_get": {"raw": "{\"result\":\"config\",\"data\":[1,\n"},
      "engine_settings_get": {"raw_hex": "7b22726573756c74223aff7d0a"},
      "runs_list": {"raw": "{\"result\":\"runs\",\"da", "close": true}}})");
  // An error answer gives its message alone, without the code.
  EXPECT_EQ(run(daemon::daemon_status()), err("engine busy"));
  // A valid answer of the wrong kind is named in the error.
  EXPECT_EQ(run(daemon::daemon_engine_status()), err("unexpected answer from the Korvo daemon: Ack"));
  EXPECT_EQ(run(daemon::daemon_credentials_reload()), err("daemon closed IPC at " + socket_.native()));
  // The first line is the answer; what follows is never read.
  EXPECT_EQ(run(daemon::daemon_reconnect()), ok("null"));
  // The expected text is whatever the response decoder reports for the same first line without its
  // line feed, so the test follows the decoder's wording.
  EXPECT_EQ(run(daemon::daemon_runners()),
            err(ipc::Response::from_json(R"({"result":"config","data":[1,)").error().text()));
  // A line that is not valid UTF-8 fails before any JSON is parsed.
  EXPECT_EQ(run(daemon::daemon_engine_settings_get()), err("stream did not contain valid UTF-8"));
  EXPECT_EQ(run(daemon::daemon_active_runs()), err(ipc::Response::from_json(R"({"result":"runs","da)").error().text()));
}

#if KORVO_TEST_HOOKS
// The deadlines, a hundred times shorter.
class DaemonDeadlines : public Daemon {
protected:
  // Scales every deadline by 0.01. The destructor sets 1.0 again, so later tests get the normal
  // deadlines.
  DaemonDeadlines() { daemon::scale_deadlines_for_tests(0.01); }
  ~DaemonDeadlines() override { daemon::scale_deadlines_for_tests(1.0); }

  template <class F>
  std::pair<PageResult, steady_clock::duration> timed(F command) {
    // Measures wall time around a single call on the runtime.
    auto start = steady_clock::now();
    PageResult r = run(command());
    return {r, steady_clock::now() - start};
  }
};

TEST_F(DaemonDeadlines, ASilentDaemonIsNotAnsweringWhenItsDeadlinePasses) {
  serve(R"({"default": {"silent": true}})");
  const auto late = err("Korvo on this computer is not answering (the Korvo daemon did not answer in time)");
  // Counts this process's open file descriptors via /proc; it works on Linux only.
  auto open_files = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  auto [status, status_time] = timed([] { return daemon::daemon_status(); });
  EXPECT_EQ(status, late);
  // Each call has its own deadline. These are lower bounds after scaling, so a call must not give
  // up early.
  EXPECT_GE(status_time, 200ms);
  // The abandoned exchange has closed its connection by the time the call answers.
  auto files = open_files();
  auto [removed, removed_time] = timed([] { return daemon::daemon_engine_runner_remove("r"); });
  EXPECT_EQ(removed, late);
  EXPECT_GE(removed_time, 900ms);
  auto [hello, hello_time] = timed([] { return daemon::daemon_hello(); });
  // `daemon_hello` reports the timeout without the "not answering" prefix.
  EXPECT_EQ(hello, err("the Korvo daemon did not answer in time"));
  EXPECT_GE(hello_time, 50ms);
  // The upper bound shows hello uses a shorter deadline than the status call.
  EXPECT_LT(hello_time, 200ms * 5);
  // The same count before and after shows the timed-out exchanges closed their connections.
  EXPECT_EQ(open_files(), files);
}
#endif

TEST_F(Daemon, HelloVersionsAndProbeOutcomes) {
  // The fake answers hello from this list in order, one entry per call.
  serve(
      R"({"methods": {"hello": [)" + answer("hello", hello_json(5)) + "," + answer("hello", hello_json(6)) + "," +
      answer("hello", hello_json(7)) + "," + answer("hello", hello_json(8)) + "," +
      R"({"answer": {"result": "error", "data": {"code": 1, "message": "no"}}}, {"answer": {"result": "ack"}}, {"close": true}]}})");
  // ipc_version 5 is too old, 6 and 7 are accepted, and 8 is too new.
  EXPECT_EQ(run(daemon::daemon_hello()), err("the daemon is too old"));
  EXPECT_EQ(
      run(daemon::daemon_hello()),
      ok(R"({"daemon_version":"1.2.3","ipc_version":6,"cloud_url":"https://cloud.korvo.example","workspaces":[],"engine":"available"})"));
  EXPECT_EQ(
      run(daemon::daemon_hello()),
      ok(R"({"daemon_version":"1.2.3","ipc_version":7,"cloud_url":"https://cloud.korvo.example","workspaces":[],"engine":"available"})"));
  EXPECT_EQ(run(daemon::daemon_hello()), err("the daemon is too new"));
  // An error answer to hello is also reported as too old.
  EXPECT_EQ(run(daemon::daemon_hello()), err("the daemon is too old"));
  auto probe = run(daemon::hello(socket_));
  EXPECT_EQ(probe.kind, daemon::HelloProbe::Kind::failed);
  // The probe's text names the unexpected kind, here Ack.
  EXPECT_EQ(probe.text, "unexpected answer to Hello: Ack");
  probe = run(daemon::hello(socket_));
  EXPECT_EQ(probe.kind, daemon::HelloProbe::Kind::failed);
  EXPECT_EQ(probe.text, "daemon closed IPC at " + socket_.native());
}

TEST_F(Daemon, RequestsAsSentAndAnswersAsWritten) {
  std::string runner_info =
      R"({"runner":"r","runner_id":")" + id + R"(","workspace":"w","project":"p","working_dir":"/w/p"})";
  serve(R"({"methods": {
      "engine_settings_set": )" +
        answer("engine_settings", R"({"task_root":"/t","task_root_is_default":false,"warnings":[]})") + R"(,
      "engine_set_paused": )" +
        answer("engine_status", R"({"state":"available","sign_in_state":"active","paused_by_owner":true})") + R"(,
      "engine_runner_add": )" +
        answer("engine_runner_added", runner_info) + R"(,
      "engine_runner_remove": {"answer": {"result": "ack"}},
      "reconnect": {"answer": {"result": "ack", "data": null}},
      "credentials_reload": {"answer": ["ack", null]},
      "status_get": )" +
        answer("status", R"({"daemon":{"cloud_url":"c","connected":true,"uptime_secs":3},"runners":[]})") + R"(,
      "runs_list": [)" +
        answer("runs", R"([
          {"run_id":")" + id +
                           R"(","status":"running","started_at":"2026-01-01T00:00:00Z"},
          {"run_id":")" + id +
                           R"(","status":"Running","started_at":"2026-01-01T00:00:00Z"},
          {"run_id":")" + id +
                           R"(","status":"done","started_at":"2026-01-01T00:00:00Z"},
          {"run_id":")" + id +
                           R"(","status":"paused_awaiting_input","started_at":"2026-01-01T00:00:00Z"}])") +
        "," + answer("runs", "[]") + R"(]}})");
  // The page gets settings without "warnings".
  const std::string settings = R"({"task_root":"/t","task_root_is_default":false})";
  EXPECT_EQ(run(daemon::daemon_engine_settings_set(std::nullopt)), ok(settings));
  // Absent, empty and whitespace-only roots, including U+3000, all send empty params. Other text
  // is sent unchanged, spaces included.
  EXPECT_EQ(run(daemon::daemon_engine_settings_set("")), ok(settings));
  EXPECT_EQ(run(daemon::daemon_engine_settings_set(" \t\u3000")), ok(settings));
  EXPECT_EQ(run(daemon::daemon_engine_settings_set(" /x ")), ok(settings));
  EXPECT_EQ(run(daemon::daemon_engine_set_paused(true)),
            ok(R"({"state":"available","sign_in_state":"active","paused_by_owner":true})"));
  // An empty working_dir is left out of the request, while empty workspace and project are sent.
  EXPECT_EQ(run(daemon::daemon_engine_runner_add("", "", "")), ok(runner_info));
  EXPECT_EQ(run(daemon::daemon_engine_runner_add("w", "p", " /w/p")), ok(runner_info));
  EXPECT_EQ(run(daemon::daemon_engine_runner_remove("r")), ok("null"));
  EXPECT_EQ(run(daemon::daemon_reconnect()), ok("null"));
  // Both the "ack" object and the ["ack", null] form answer the page with null.
  EXPECT_EQ(run(daemon::daemon_credentials_reload()), ok("null"));
  EXPECT_EQ(run(daemon::daemon_status()),
            ok(R"({"daemon":{"cloud_url":"c","connected":true,"uptime_secs":3},"runners":[]})"));
  // Four runs with different status texts count as 2, and an empty list counts as 0.
  EXPECT_EQ(run(daemon::daemon_active_runs()), ok("2"));
  EXPECT_EQ(run(daemon::daemon_active_runs()), ok("0"));
  EXPECT_EQ(requests(),
            "{\"method\":\"engine_settings_set\",\"params\":{}}\n"
            "{\"method\":\"engine_settings_set\",\"params\":{}}\n"
            "{\"method\":\"engine_settings_set\",\"params\":{}}\n"
            "{\"method\":\"engine_settings_set\",\"params\":{\"task_root\":\" /x \"}}\n"
            "{\"method\":\"engine_set_paused\",\"params\":{\"paused\":true}}\n"
            "{\"method\":\"engine_runner_add\",\"params\":{\"workspace\":\"\",\"project\":\"\"}}\n"
            "{\"method\":\"engine_runner_add\",\"params\":{\"workspace\":\"w\",\"project\":\"p\",\"working_dir\":\" "
            "/w/p\"}}\n"
            "{\"method\":\"engine_runner_remove\",\"params\":{\"runner\":\"r\"}}\n"
            "{\"method\":\"reconnect\",\"params\":{}}\n"
            "{\"method\":\"credentials_reload\"}\n"
            "{\"method\":\"status_get\"}\n"
            "{\"method\":\"runs_list\",\"params\":{\"limit\":200}}\n"
            "{\"method\":\"runs_list\",\"params\":{\"limit\":200}}\n");
}

// The entry without runner_id is dropped. Missing slugs become null, and a missing agent becomes
// "zirir".
TEST_F(Daemon, ConfiguredRunnersForThePage) {
  serve(R"({"methods": {"config_get": [
      {"answer": {"result": "config", "data": {"runner": [
          {"name": "a", "runner_id": ")" +
        id + R"(", "workspace": {"working_dir": "/w/a"}},
          {"name": "skipped"},
          {"name": "b", "runner_id": ")" +
        id + R"(", "workspace": {"working_dir": "/w/b"},
           "workspace_slug": "ws", "project_slug": "p", "agent": {"kind": "k"}}]}}},
      {"answer": {"result": "config", "data": {"runner": {"name": "a"}}}},
      {"answer": {"result": "config", "data": [1, 2]}},
      {"answer": {"result": "engine_settings", "data": {"task_root": "/t", "task_root_is_default": true}}}]}})");
  EXPECT_EQ(run(daemon::daemon_runners()),
            ok(R"([{"name":"a","runner_id":")" + id +
               R"(","workspace_slug":null,"project_slug":null,"working_dir":"/w/a","agent":"zirir"},)"
               R"({"name":"b","runner_id":")" +
               id + R"(","workspace_slug":"ws","project_slug":"p","working_dir":"/w/b","agent":"k"}])"));
  // A single object instead of a list, and a list as data, both give an empty list.
  EXPECT_EQ(run(daemon::daemon_runners()), ok("[]"));
  EXPECT_EQ(run(daemon::daemon_runners()), ok("[]"));
  // A settings answer to config_get is an unexpected answer, shown with its fields.
  EXPECT_EQ(run(daemon::daemon_runners()),
            err("unexpected answer from the Korvo daemon: EngineSettings(EngineSettings { task_root: \"/t\", "
                "task_root_is_default: true, warnings: [] })"));
}

// ---------------------------------------------------------------------------------------
// Rebinding a runner's working folder.

std::string json_text(std::string_view text) {
  // The text as a quoted JSON string, escapes included.
  std::string out;
  ipc::append_json_string(out, text);
  return out;
}

// One runner entry of the served config. Slugs left empty are omitted from it.
struct Runner {
  std::string name;
  std::string working_dir;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
};

class Rebind : public Daemon {
protected:
  // `root_` is served as the task root, and it is created on disk so taken folders can be looked
  // at.
  Rebind() : root_(home_.root() / "tasks") { fs::create_directories(root_); }

  // Serves these settings and runners, acknowledges a reconfiguration (or answers it with
  // `reconfigure`), and rebinds `name`.
  PageResult rebind(const std::vector<Runner>& runners, const std::string& name,
                    const std::string& reconfigure = R"({"answer": {"result": "ack"}})") {
    std::string config = R"({"runner": [)";
    // Builds the config's runner list; all entries share `id`, only names, folders and slugs
    // differ.
    for (std::size_t i = 0; i < runners.size(); ++i) {
      const Runner& r = runners[i];
      config += i ? "," : "";
      config += R"({"name": )" + json_text(r.name) + R"(, "runner_id": ")" + id +
                R"(", "workspace": {"working_dir": )" + json_text(r.working_dir) + "}";
      if (r.workspace) {
        config += R"(, "workspace_slug": )" + json_text(*r.workspace);
      }
      if (r.project) {
        config += R"(, "project_slug": )" + json_text(*r.project);
      }
      config += "}";
    }
    config += "]}";
    // A fresh fake per call, so `requests()` holds only this rebind's lines.
    fake_.reset();
    serve(R"({"methods": {
        "engine_settings_get": )" +
          answer("engine_settings",
                 R"({"task_root": )" + json_text(root_.native()) + R"(, "task_root_is_default": true})") +
          R"(,
        "config_get": )" +
          answer("config", config) + R"(,
        "runner_reconfigure": )" +
          reconfigure + "}}");
    return run(daemon::daemon_engine_runner_rebind(name));
  }

  // The folder as the page gets it.
  PageResult folder(const fs::path& p) const { return ok(json_text(p.native())); }
  // What the daemon was told, after the two reads.
  std::string told() const {
    std::string all = requests();
    // Every rebind first reads the settings and then the config, in this order.
    std::string reads = "{\"method\":\"engine_settings_get\"}\n{\"method\":\"config_get\"}\n";
    EXPECT_TRUE(all.starts_with(reads)) << all;
    // `min` keeps substr in range when the log is shorter than the two reads.
    return all.substr(std::min(all.size(), reads.size()));
  }
  // The one request line expected when a runner is moved to `p`.
  std::string reconfigured(const std::string& runner, const fs::path& p) const {
    return R"({"method":"runner_reconfigure","params":{"runner":)" + json_text(runner) +
           R"(,"changes":{"working_dir":)" + json_text(p.native()) + "}}}\n";
  }

  fs::path root_;
};

TEST_F(Rebind, AFolderUnderTheTaskRootStays) {
  // A folder already under the task root is kept as written, `//` and `./` included, and nothing
  // is sent.
  EXPECT_EQ(rebind({{"r", root_.native() + "/"}}, "r"), folder(root_.native() + "/"));
  EXPECT_EQ(told(), "");
  EXPECT_EQ(rebind({{"r", root_.native() + "//x/./y"}}, "r"), folder(root_.native() + "//x/./y"));
  EXPECT_EQ(told(), "");
}

TEST_F(Rebind, NewFoldersFromSlugsOrTheName) {
  fs::path old = home_.root() / "tasks-old" / "x";
  // With both slugs, the folder is root/ws/p.
  EXPECT_EQ(rebind({{"r", old, "ws", "p"}}, "r"), folder(root_ / "ws" / "p"));
  EXPECT_EQ(told(), reconfigured("r", root_ / "ws" / "p"));

  // With no slugs, the folder is root/default/name.
  EXPECT_EQ(rebind({{"r", "/elsewhere"}}, "r"), folder(root_ / "default" / "r"));
  EXPECT_EQ(told(), reconfigured("r", root_ / "default" / "r"));

  // A "/" inside a slug gives a deeper folder.
  EXPECT_EQ(rebind({{"r", "/elsewhere", "team/sub", "p/q"}}, "r"), folder(root_ / "team/sub" / "p/q"));

  // The first runner of that name, names compared exactly.
  EXPECT_EQ(rebind({{"r", "/a", "one", "p"}, {"r", "/b", "two", "p"}}, "r"), folder(root_ / "one" / "p"));
  // Names compare with case, so "R" is not "r", and nothing is sent.
  EXPECT_EQ(rebind({{"R", "/a"}}, "r"), err("no runner named r on this computer"));
  EXPECT_EQ(told(), "");
}

TEST_F(Rebind, TakenFoldersAreSteppedPast) {
  fs::path first = root_ / "ws" / "p";
  // Taken by another runner.
  EXPECT_EQ(rebind({{"a", first, "ws", "p"}, {"b", "/old", "ws", "p"}}, "b"), folder(root_ / "ws" / "p-2"));
  // An empty folder is free; so is a regular file.
  fs::create_directories(first);
  // An empty folder or a plain file at that path does not count as taken.
  EXPECT_EQ(rebind({{"b", "/old", "ws", "p"}}, "b"), folder(first));
  fs::remove(first);
  std::ofstream(first) << "x";
  EXPECT_EQ(rebind({{"b", "/old", "ws", "p"}}, "b"), folder(first));
  fs::remove(first);
  // Folders with files in them are taken.
  fs::create_directories(first);
  fs::create_directories(root_ / "ws" / "p-2");
  std::ofstream(first / "f") << "x";
  std::ofstream(root_ / "ws" / "p-2" / ".hidden") << "x";
  // root/ws/p holds f and p-2 holds .hidden, so both are taken (hidden files count) and the next
  // try, p-3, is used.
  EXPECT_EQ(rebind({{"b", "/old", "ws", "p"}}, "b"), folder(root_ / "ws" / "p-3"));
  EXPECT_EQ(told(), reconfigured("b", root_ / "ws" / "p-3"));
}

TEST_F(Rebind, NamesThatWouldLeaveTheTaskRootAreRefused) {
  const std::string refused = "refusing to place runner r outside the task root " + root_.native();
  // "..", absolute slugs and "../" steps that climb out are each refused before anything is sent.
  for (const Runner& r : std::vector<Runner>{{"r", "/old", "..", "p"},
                                             {"r", "/old", "ws", "../../etc"},
                                             {"r", "/old", "/etc", "p"},
                                             {"r", "/old", "ws", "/etc/p"},
                                             {"r", "/old", std::nullopt, "a/../../b"},
                                             {"r", "/old", "ws", ".."}}) {
    EXPECT_EQ(rebind({r}, "r"), err(refused)) << r.workspace.value_or("-") << " " << r.project.value_or("-");
    EXPECT_EQ(told(), "");
  }
  // A name is the leaf when there is no project slug.
  EXPECT_EQ(rebind({{"..", "/old"}}, ".."), err("refusing to place runner .. outside the task root " + root_.native()));
  // Dots that stay inside are names like any other.
  EXPECT_EQ(rebind({{"r", "/old", "ws", "..p"}}, "r"), folder(root_ / "ws" / "..p"));
}

TEST_F(Rebind, TheDaemonsRefusalIsItsMessage) {
  // The daemon's refusal reaches the page as its message alone.
  EXPECT_EQ(rebind({{"r", "/old", "ws", "p"}}, "r",
                   R"({"answer": {"result": "error", "data": {"code": 3, "message": "read-only"}}})"),
            err("read-only"));
  EXPECT_EQ(rebind({{"r", "/old", "ws", "p"}}, "r", R"({"answer": {"result": "runs", "data": []}})"),
            err("unexpected answer from the Korvo daemon: Runs([])"));
}

// ---------------------------------------------------------------------------------------
// Discovery.

const std::string no_cli = R"("cli":{"installed":false,"path":null,"version":null,"updatable":false})";

class Discover : public Daemon {
protected:
  // PATH holds only /usr/bin and /bin. A tool installed in a common place would be found, so the
  // first test skips then.
  Discover() : path_("PATH", "/usr/bin:/bin") {
    if (fs::exists("/usr/local/bin/korvo") || fs::exists("/usr/bin/korvo") || fs::exists("/bin/korvo") ||
        fs::exists("/home/linuxbrew/.linuxbrew/bin/korvo")) {
      skip_ = true;
    }
  }
  PageResult discover(const std::string& identity_cloud = "https://cloud.korvo.example",
                      std::optional<std::string> email = std::nullopt, std::string user = "u1") {
    // Discovers against this page identity, which defaults to user u1 on the cloud that hello_json
    // names.
    return run(daemon::daemon_discover(rt_, {.user_id = user, .cloud_url = identity_cloud, .email = email}));
  }
  Env path_;
  bool skip_ = false;
};

TEST_F(Discover, NoDaemonTooOldAndTooNew) {
  if (skip_) {
    GTEST_SKIP() << "a korvo tool is installed on this machine";
  }
  // With no daemon, the result still reports the tool, here not installed.
  EXPECT_EQ(discover(), ok(R"({"kind":"no_daemon",)" + no_cli + "}"));
  serve(R"({"methods": {"hello": [{"answer": {"result": "error", "data": {"code": 1, "message": "x"}}},)" +
        answer("hello", hello_json(5)) + "," + answer("hello", hello_json(8)) + "]}}");
  // An error answer to hello gives too_old without versions.
  EXPECT_EQ(discover(), ok(R"({"kind":"too_old",)" + no_cli + "}"));
  EXPECT_EQ(discover(), ok(R"({"kind":"too_old","daemon_version":"1.2.3","ipc_version":5,)" + no_cli + "}"));
  // Version 8 means the app is too old, and no tool details are added.
  EXPECT_EQ(discover(), ok(R"({"kind":"app_too_old","daemon_version":"1.2.3","ipc_version":8})"));
}

TEST_F(Discover, TheToolAsFound) {
  fs::path tool = home_.home() / ".local" / "bin" / "korvo";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\necho 'korvo 0.9.1'\n";
  fs::permissions(tool, fs::perms::owner_all);
  // The tool in ~/.local/bin is found and run. Its output is the version, and it counts as
  // updatable.
  EXPECT_EQ(discover(), ok(R"({"kind":"no_daemon","cli":{"installed":true,"path":)" + json_text(tool.native()) +
                           R"(,"version":"korvo 0.9.1","updatable":true}})"));
}

TEST_F(Discover, AToolPathThatIsNoTextCannotBeAnswered) {
  // A HOME with byte 0xff, which is not UTF-8, so the tool's path cannot go into the JSON answer.
  fs::path home = home_.root() / "h\xff";
  Env env("HOME", home.c_str());
  fs::path tool = home / ".local" / "bin" / "korvo";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\necho 1\n";
  fs::permissions(tool, fs::perms::owner_all);
  EXPECT_EQ(discover(), err("JSON error: path contains invalid UTF-8 characters"));
}

TEST_F(Discover, AccountsAndClouds) {
  const std::string hello_base =
      R"(,"workspaces":[{"slug":"a","signed_in":true,"runners":0},{"slug":"b","signed_in":true,"runners":2}])";
  auto account = [](const std::string& fields) { return R"(,"account":{)" + fields + "}"; };
  std::vector<std::string> hellos{
      hello_json(7),
      hello_json(6, account(R"("user_id":"u1","cloud_url":"https://CLOUD.korvo.example:443/app")")),
      hello_json(7, account(R"("user_id":"u1","cloud_url":"")")),
      hello_json(7, account(R"("user_id":"u2","email":"me@x","cloud_url":"https://cloud.korvo.example")") + hello_base),
      hello_json(7, account(R"("user_id":"u1","cloud_url":"https://other.korvo.example")")),
      hello_json(7, account(R"("user_id":"u9","cloud_url":"https://cloud.korvo.example")")),
      hello_json(7, account(R"("email":" Me@X ","cloud_url":"https://cloud.korvo.example")")),
      hello_json(7, account(R"("cloud_url":"not a url//")")),
  };
  std::string list;
  for (const auto& h : hellos) {
    list += (list.empty() ? "" : ",") + answer("hello", h);
  }
  serve(R"({"methods": {"hello": [)" + list + "]}}");
  auto hello_of = [](const std::string& h) {
    // Decodes and encodes the hello again to get the exact text the page receives.
    return *ipc::encode<ipc::codec::Record<ipc::HelloInfo>>(*ipc::decode_text<ipc::codec::Record<ipc::HelloInfo>>(h));
  };
  // No account in hello: signed_out.
  EXPECT_EQ(discover(), ok(R"({"kind":"signed_out","hello":)" + hello_of(hellos[0]) + "}"));
  // Letter case of the host, a default port and a path make no difference.
  EXPECT_EQ(discover(" https://cloud.korvo.example/ "),
            ok(R"({"kind":"compatible","hello":)" + hello_of(hellos[1]) + "}"));
  // An empty account cloud gives way to the hello's.
  EXPECT_EQ(discover(), ok(R"({"kind":"compatible","hello":)" + hello_of(hellos[2]) + "}"));
  // User u2 against u1 is a mismatch. The e-mail is shown when given, and hosts_runners is true
  // because a workspace has runners.
  EXPECT_EQ(discover(), ok(R"({"kind":"account_mismatch","daemon_account":"me@x",)"
                           R"("daemon_cloud_url":"https://cloud.korvo.example","hosts_runners":true})"));
  // The same user on another cloud is also a mismatch.
  EXPECT_EQ(discover(), ok(R"({"kind":"account_mismatch","daemon_account":"u1",)"
                           R"("daemon_cloud_url":"https://other.korvo.example","hosts_runners":false})"));
  EXPECT_EQ(discover(), ok(R"({"kind":"account_mismatch","daemon_account":"u9",)"
                           R"("daemon_cloud_url":"https://cloud.korvo.example","hosts_runners":false})"));
  // No user id: the e-mails decide.
  EXPECT_EQ(discover("https://cloud.korvo.example", "me@x"),
            ok(R"({"kind":"compatible","hello":)" + hello_of(hellos[6]) + "}"));
  // Texts that are no URLs compare without trailing "/" and ASCII case.
  EXPECT_EQ(discover("NOT A URL"), ok(R"({"kind":"compatible","hello":)" + hello_of(hellos[7]) + "}"));
}

TEST(AccountsMatch, UserIdsElseEmails) {
  using daemon::AppIdentity;
  using ipc::HelloAccount;
  // One row per case: the page identity, the daemon's account and whether they should match.
  struct Case {
    AppIdentity page;
    HelloAccount daemon;
    bool match;
  };
  // Equal user ids match even when the e-mails differ, and different ids fail even when the
  // e-mails agree. Empty or absent ids on the daemon fall back to e-mails, and with no daemon
  // e-mail either the accounts match. Trimming covers the no-break space U+00A0, and case folding
  // is ASCII only, so Ä and ä differ.
  for (const auto& c : std::vector<Case>{
           {{"u1", "c", "a@x"}, {"u1", "b@y", "c"}, true},
           {{"u2", "c", "a@x"}, {"u1", "a@x", "c"}, false},
           {{"u1", "c", std::nullopt}, {std::nullopt, std::nullopt, "c"}, true},
           {{"u1", "c", std::nullopt}, {"", "", "c"}, true},
           {{"u1", "c", std::nullopt}, {std::nullopt, "a@x", "c"}, false},
           {{"u1", "c", " A@X\u00a0"}, {"", "a@x", "c"}, true},
           {{"u1", "c", "\u00c4@x"}, {std::nullopt, "\u00e4@x", "c"}, false},
       }) {
    EXPECT_EQ(daemon::accounts_match(c.page, c.daemon), c.match)
        << c.page.email.value_or("-") << " / " << c.daemon.email.value_or("-");
  }
}

}  // namespace
}  // namespace korvo::testing
