/*
 * Checks the command dispatcher from the page's side: the command table against a fixed list, the
 * shell plugins against the permission grants, and how names, arguments, origins, channels, events
 * and dialogs are handled. Most tests build a HeadlessApp, send one command with `call` or
 * `invoke`, and compare the whole answer, kind and text together, with `ok` or `err`. Argument
 * errors come in one form: the key and the command, then the reader's own message. Tests that need
 * a reachable command but no daemon run under a TempHome where none listens, so a connection error
 * proves the arguments decoded.
 */
#include "main/dispatch.hpp"
#include "headless_app.hpp"
#include "shell/channel.hpp"
#include "support/environment.hpp"

#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace korvo::testing {
namespace {

// A well-formed lower-case hyphenated UUID, used wherever a command needs a session id that must
// parse.
const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The names (keys) of `a` that `b` lacks, so that a failure names each command that is
// extra or missing rather than printing both lists whole.
template <class A, class B>
std::vector<std::string> only_in(const A& a, const B& b) {
  // The names come out in the iteration order of `a`, which is sorted for the std::map and
  // std::set callers here, so a failure message is stable.
  std::vector<std::string> names;
  for (const auto& entry : a) {
    const auto& name = [&]() -> const auto& {
      // A map entry is a pair whose key is `first`, while a set entry is the key itself; the
      // requires-expression chooses at compile time, so one helper serves both a map and a set.
      if constexpr (requires { entry.first; }) {
        return entry.first;
      } else {
        return entry;
      }
    }();
    if (!b.contains(name)) {
      // emplace_back builds a std::string from either a string_view key or a string key.
      names.emplace_back(name);
    }
  }
  return names;
}

// The program's commands, each with whether it runs on the main thread (true) or as a task
// of the run-time: a command added to or dropped from a subsystem's table, or one that
// changed how it runs, is added, dropped or changed here too.
TEST(Dispatcher, TheTableHoldsExactlyTheProgramsCommandsOnce) {
  // Every command is listed with its mode; false means it runs as a run-time task rather than on
  // the main thread.
  const std::map<std::string_view, bool> expected_sync{
      {"zoom_in", true},
      {"desktop_about", false},
      {"desktop_pending_update", true},
      {"desktop_clear_web_data", false},
      {"open_in_browser", false},
      {"daemon_hello", false},
      {"daemon_status", false},
      {"daemon_runners", false},
      {"daemon_discover", false},
      {"daemon_reconnect", false},
      {"daemon_active_runs", false},
      {"daemon_engine_status", false},
      {"daemon_engine_set_paused", false},
      {"daemon_engine_settings_get", false},
      {"daemon_engine_settings_set", false},
      {"daemon_engine_runner_add", false},
      {"daemon_engine_runner_remove", false},
      {"daemon_engine_runner_rebind", false},
      {"daemon_credentials_reload", false},
      {"desktop_api_request", false},
      {"desktop_api_stream", false},
      {"desktop_api_cancel", true},
      {"desktop_session_handoff", false},
      {"auth_sync_get", false},
      {"auth_sync_set", false},
      {"auth_sync_mark_sign_in", false},
      {"chat_warm", false},
      {"chat_send", false},
      {"chat_close", false},
      {"chat_cancel", false},
      {"chat_decide", false},
      {"chat_list_sessions", false},
      {"chat_get_session", false},
      {"chat_create_session", false},
      {"chat_rename_session", false},
      {"chat_set_thread_id", false},
      {"chat_delete_session", false},
      {"chat_list_events", false},
      {"chat_append_event", false},
      {"chat_clear_history", false},
      {"chat_working_dir", false},
      {"chat_approval_modes_load", false},
      {"chat_approval_modes_save", false},
      {"desktop_notices_load", false},
      {"desktop_notices_record", false},
      {"desktop_notices_dismiss", false},
      {"legacy_scan", false},
      {"legacy_restore_folder", false},
      {"legacy_finish", false},
      {"detect_korvo_cli", false},
      {"install_korvo_cli", false},
      {"korvo_cli_login", false},
      {"korvo_cli_logout", false},
      {"korvo_cli_engine_login", false},
      {"daemon_install_service", false},
      {"daemon_ensure_engine", false},
      {"daemon_update_cli", false},
      {"desktop_install_update", false},
  };
  std::map<std::string_view, bool> table;
  for (const auto& arm : main::command_table()) {
    // emplace returns false for a name already present, so a second row for the same command fails
    // and names it.
    EXPECT_TRUE(table.emplace(arm.name, arm.sync != nullptr).second) << "twice: " << arm.name;
    // A row must have exactly one handler: a row with both handlers set, or with neither, fails.
    EXPECT_NE(arm.sync == nullptr, arm.async == nullptr) << arm.name;
  }
  // The two directions are checked separately, so the message says whether a name is extra in the
  // table or missing from it.
  EXPECT_EQ(only_in(table, expected_sync), std::vector<std::string>{}) << "commands of the table missing from the list";
  EXPECT_EQ(only_in(expected_sync, table), std::vector<std::string>{}) << "commands of the list missing from the table";
  // Only names present in both are compared here; a name on one side only was already reported
  // above.
  for (const auto& [name, sync] : table) {
    if (auto it = expected_sync.find(name); it != expected_sync.end()) {
      EXPECT_EQ(sync, it->second) << name << (sync ? " runs on the main thread" : " runs as a task");
    }
  }
}

// The window shell's modules and plugins serve exactly the commands that the permission
// table lets the page call: a granted command without a row, or a row that no grant
// reaches, fails here.
TEST(Dispatcher, TheShellServesExactlyTheGrantedCommands) {
  HeadlessApp h;
  const auto& permissions = h.app->context().permissions;
  std::set<std::string> granted;
  // The allowed keys are full command names of the form "plugin:<name>|<command>", the same form
  // built below for served commands.
  for (const auto& [key, grants] : permissions.resolved.allowed) {
    granted.insert(key);
  }
  std::set<std::string> served;
  for (const auto& [plugin_key, manifest] : permissions.catalogue) {
    std::string_view name = plugin_key;
    // Catalogue keys of built-in plugins carry a "core:" prefix that the plugin's own name lacks:
    // "core:window" is looked up as "window", while "dialog" is used unchanged.
    if (name.starts_with("core:")) {
      name.remove_prefix(std::string_view("core:").size());
    }
    const shell::Plugin* plugin = h.app->plugin(name);
    // A catalogue entry with no plugin of that name serves nothing and is skipped.
    if (!plugin) {
      continue;
    }
    for (const auto& arm : plugin->commands()) {
      // A plugin serving the same command twice fails here, naming the command.
      EXPECT_TRUE(served.insert("plugin:" + std::string(name) + "|" + std::string(arm.name)).second) << arm.name;
    }
  }
  EXPECT_EQ(only_in(served, granted), std::vector<std::string>{}) << "served commands that no grant reaches";
  EXPECT_EQ(only_in(granted, served), std::vector<std::string>{}) << "granted commands that nothing serves";
}

TEST(Dispatcher, NamesMatchWholeAndCaseSensitively) {
  HeadlessApp h;
  // Near misses of real names: a prefix, other cases, leading or trailing spaces, a truncated and
  // an extended name. None is found, while the exact name answers.
  for (std::string name : {"zoom", "Zoom_in", " zoom_in", "zoom_in ", "ZOOM_IN", "chat_sen", "chat_send_"}) {
    EXPECT_EQ(h.call(name), err("Command " + name + " not found")) << name;
  }
  EXPECT_EQ(h.call("zoom_in"), ok("null"));
}

TEST(Dispatcher, MissingKeysAreNamedInTableOrder) {
  HeadlessApp h;
  EXPECT_EQ(h.call("open_in_browser", "{}"),
            err("invalid args `url` for command `open_in_browser`: command open_in_browser missing required key url"));
  // The first failing key in decoding order is the one reported.
  EXPECT_EQ(h.call("chat_send", R"({"content": 5, "messageId": "x"})"),
            err("invalid args `chatSessionId` for command `chat_send`: command chat_send missing required key "
                "chatSessionId"));
  // With the session id present, `messageId` is reported although `content` is also of the wrong
  // kind, so it is decoded before `content`; the order of keys in the JSON plays no part.
  EXPECT_EQ(h.call("chat_send", R"({"chatSessionId": ")" + uuid + R"(", "content": 5, "messageId": "x"})"),
            err("invalid args `messageId` for command `chat_send`: UUID parsing failed: invalid character: expected "
                "an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1"));
  // Arguments that are no object have no keys.
  EXPECT_EQ(h.call("daemon_engine_set_paused", "[true]"),
            err("invalid args `paused` for command `daemon_engine_set_paused`: command daemon_engine_set_paused "
                "missing required key paused"));
}

TEST(Dispatcher, WrongKindsGetTheReadersText) {
  HeadlessApp h;
  struct Case {
    std::string command, args, expected;
  };
  // An explicit null for a required boolean is a type error, not a missing key; list elements are
  // checked one by one, so the integer in `keys` is named by its value.
  for (const auto& c : std::vector<Case>{
           {"daemon_engine_set_paused", R"({"paused": "yes"})",
            "invalid args `paused` for command `daemon_engine_set_paused`: invalid type: string \"yes\", expected a "
            "boolean"},
           {"daemon_engine_set_paused", R"({"paused": null})",
            "invalid args `paused` for command `daemon_engine_set_paused`: invalid type: null, expected a boolean"},
           {"chat_decide", R"({"chatSessionId": ")" + uuid + R"(", "localApprovalId": "a", "decision": "maybe"})",
            "invalid args `decision` for command `chat_decide`: unknown variant `maybe`, expected one of `accept`, "
            "`decline`, `accept_for_session`"},
           {"chat_warm", R"({"chatSessionId": ")" + uuid + R"(", "mode": "root"})",
            "invalid args `mode` for command `chat_warm`: unknown variant `root`, expected one of `ask`, "
            "`workspace`, `full_access`"},
           {"desktop_notices_dismiss", R"({"account": "a", "keys": ["k", 1]})",
            "invalid args `keys` for command `desktop_notices_dismiss`: invalid type: integer `1`, expected a "
            "string"},
           {"desktop_api_cancel", R"({"id": 7})",
            "invalid args `id` for command `desktop_api_cancel`: invalid type: integer `7`, expected a string"},
       }) {
    EXPECT_EQ(h.call(c.command, c.args), err(c.expected)) << c.command << " " << c.args;
  }
}

TEST(Dispatcher, UuidsInEveryStandardForm) {
  TempHome home;  // where no daemon listens
  HeadlessApp h;
  // Each form is taken: the command goes on to the daemon.
  std::string unreachable = "connecting to the Korvo daemon: connecting to runner IPC at " +
                            (home.runtime() / "korvo" / "korvo.sock").native();
  // Five spellings of one UUID: hyphenated lower case, upper case, 32 bare hex digits, braced and
  // with the urn prefix. Each gets the daemon connection error, so each was decoded.
  for (std::string form : std::vector<std::string>{
           uuid, "67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto a = h.call("chat_cancel", R"({"chatSessionId": ")" + form + R"("})");
    EXPECT_EQ(a, err(unreachable)) << form;
  }
}

TEST(Dispatcher, OptionalKeysMayBeAbsentOrNullAndExtraKeysAreIgnored) {
  TempHome home;  // where no daemon listens
  HeadlessApp h;
  auto base = R"({"chatSessionId": ")" + uuid + R"(")";
  // Only the required session id is sent; an explicit null for an optional key gives the same
  // answer as leaving it out, and the unknown key is ignored.
  EXPECT_EQ(h.call("chat_warm", base + "}"), ok("null"));
  EXPECT_EQ(h.call("chat_warm", base + R"(, "runner": null, "cwd": null, "model": null, "mode": null,
                                           "localThreadId": null, "localSessionId": null, "unknown": [1,2]})"),
            ok("null"));
}

TEST(Dispatcher, BytesPayloadsForKeyedCommands) {
  HeadlessApp h;
  // A keyed command refuses a bytes payload and names its first key; the empty byte vector for
  // logout counts as a bytes payload too.
  EXPECT_EQ(h.invoke("open_in_browser", shell::InvokeBody(std::vector<std::uint8_t>{1, 2, 3})),
            err("invalid args `url` for command `open_in_browser`: command open_in_browser expected a value for key "
                "url but the IPC call used a bytes payload"));
  EXPECT_EQ(h.invoke("korvo_cli_logout", shell::InvokeBody(std::vector<std::uint8_t>{})),
            err("invalid args `localOnly` for command `korvo_cli_logout`: command korvo_cli_logout expected a value "
                "for key localOnly but the IPC call used a bytes payload"));
  // A command without keys does not look at its payload.
  EXPECT_EQ(h.invoke("desktop_clear_web_data", shell::InvokeBody(std::vector<std::uint8_t>{9})), ok("null"));
}

TEST(Dispatcher, ChannelArgumentsMustNameAChannel) {
  HeadlessApp h;
  const std::string request = R"("request": {"id": "s", "url": "https://elsewhere.example/api/", "method": "GET"})";
  EXPECT_EQ(h.call("desktop_api_stream", "{" + request + R"(, "channel": "nope"})"),
            err("invalid args `channel` for command `desktop_api_stream`: invalid channel value `nope`, expected a "
                "string in the `__CHANNEL__:ID` format"));
  // With a well-formed channel the arguments decode, and the command fails later at the URL check,
  // which shows the channel form was accepted.
  EXPECT_EQ(h.call("desktop_api_stream", "{" + request + R"(, "channel": "__CHANNEL__:12"})"),
            err("API URL is not allowed"));
}

TEST(Dispatcher, EveryCommandIsRefusedFromAnotherOrigin) {
  HeadlessApp h;
  // The origin check comes before any argument decoding: `chat_send` with an empty object would
  // otherwise fail on a missing key, yet here it gets the ACL error.
  for (std::string origin : {"https://api.korvo.example", "null", ""}) {
    for (std::string command : {"zoom_in", "chat_send", "plugin:window|set_title", "plugin:event|listen"}) {
      EXPECT_EQ(h.invoke(command, ipc::Value(ipc::Object{}), origin), err("Command " + command + " not allowed by ACL"))
          << origin;
    }
  }
}

TEST(Dispatcher, WindowShellCommandsThatTheTableAllows) {
  HeadlessApp h;
  EXPECT_EQ(h.call("plugin:window|set_title", R"({"label": "main", "value": "Hello"})"), ok("null"));
  // `title` reads back what `set_title` stored on the same window label.
  EXPECT_EQ(h.call("plugin:window|title", R"({"label": "main"})"), ok("\"Hello\""));
  EXPECT_EQ(h.call("plugin:app|version"), ok("\"0.3.5\""));
  EXPECT_EQ(h.call("plugin:app|name"), ok("\"Korvo\""));
  EXPECT_EQ(h.call("plugin:app|tessel_version"), ok("\"2.0.0\""));
  // `listen` answers with the handler number that the page sent.
  EXPECT_EQ(h.call("plugin:event|listen", R"({"event": "chat://frame", "handler": 17})"), ok("17"));
  EXPECT_EQ(h.call("plugin:event|listen", R"({"event": "bad name", "handler": 1})"),
            err("invalid args `event` for command `listen`: Event name must include only alphanumeric characters, "
                "`-`, `/`, `:` and `_`."));
  // These commands exist in the shell but have no grant, so each is refused by the ACL before its
  // arguments are looked at.
  for (std::string refused : {"plugin:window|close", "plugin:dialog|confirm", "plugin:opener|open_url",
                              "plugin:updater|download", "plugin:dialog|save", "plugin:deep-link|get_current"}) {
    EXPECT_EQ(h.call(refused), err("Command " + refused + " not allowed by ACL"));
  }
}

TEST(Dispatcher, EventsReachTheListenersOfThePage) {
  HeadlessApp h;
  ASSERT_EQ(h.call("plugin:event|listen", R"({"event": "demo", "handler": 5})"), ok("5"));
  ASSERT_EQ(h.call("plugin:event|emit", R"({"event": "demo", "payload": {"b": 1, "a": [true]}})"), ok("null"));
  // The emit only queues a script on the main thread; run_queued runs it. The payload keys come
  // out as "a" then "b" although they were sent as "b" then "a".
  h.run_queued();
  ASSERT_EQ(h.main->scripts().size(), 1u);
  EXPECT_EQ(
      h.main->scripts()[0],
      R"(window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.event({"event":"demo","id":5,"payload":{"a":[true],"b":1}}))");
  ASSERT_EQ(h.call("plugin:event|unlisten", R"({"event": "demo", "eventId": 5})"), ok("null"));
  // After `unlisten`, an emit from the app side adds no script, so the count stays at one.
  h.app->emit("demo", "1");
  h.run_queued();
  EXPECT_EQ(h.main->scripts().size(), 1u);
}

TEST(Dialogs, MessageAnswersTheButtonAndOpenThePaths) {
  std::vector<std::string> answers = {"/a", "/b"};
  shell::headless::Options options;
  // Answers with the second button when there are exactly two, so "OkCancel" gives "Cancel"; any
  // other dialog gets no choice, which the command answers as null.
  options.answer_dialog = [](const shell::MessageDialog& d) -> std::optional<std::string> {
    return d.buttons.size() == 2 ? std::optional<std::string>(d.buttons[1]) : std::nullopt;
  };
  // A directory request gets no paths, answered as null; otherwise both paths come back, as a list
  // when `multiple` is set and as the first path alone when it is not.
  options.answer_open = [&](const shell::OpenDialog& d) { return d.directory ? std::vector<std::string>{} : answers; };
  HeadlessApp h(std::move(options));
  EXPECT_EQ(h.call("plugin:dialog|message", R"({"message": "Sure?", "buttons": "OkCancel"})"), ok("\"Cancel\""));
  EXPECT_EQ(h.call("plugin:dialog|message", R"({"message": "Done."})"), ok("null"));
  EXPECT_EQ(h.call("plugin:dialog|message", R"({"title": "x"})"),
            err("invalid args `message` for command `message`: command message missing required key message"));
  EXPECT_EQ(h.call("plugin:dialog|open", R"({"options": {"multiple": true}})"), ok(R"(["/a","/b"])"));
  EXPECT_EQ(h.call("plugin:dialog|open", R"({"options": {}})"), ok(R"("/a")"));
  EXPECT_EQ(h.call("plugin:dialog|open", R"({"options": {"directory": true}})"), ok("null"));
}

TEST(Channels, DeliverInOrderUntilTheirDocumentIsGone) {
  HeadlessApp h;
  shell::Invoke invoke;
  invoke.command = "stream";
  invoke.body = *ipc::parse(R"({"channel": "__CHANNEL__:42"})");
  invoke.app = h.app.get();
  invoke.webview = h.main;
  invoke.webview_label = "main";
  // from_arg reads the "__CHANNEL__:42" argument, so the channel's id is 42.
  auto channel = shell::Channel::from_arg(invoke, "stream", "channel");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 42u);
  ASSERT_TRUE(channel->send(R"({"type":"head"})"));
  ASSERT_TRUE(channel->send(R"({"type":"end"})"));
  // Sends only queue scripts; pumping waits up to five seconds for both to run on the main thread.
  h.app->pump_until([&] { return h.main->scripts().size() == 2; },
                    std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_EQ(h.main->scripts().size(), 2u);
  // The second argument of each script is the message index, 0 then 1, in the order the messages
  // were sent.
  EXPECT_EQ(h.main->scripts()[0],
            R"(window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.channel(42,0,{"type":"head"}))");
  EXPECT_EQ(h.main->scripts()[1],
            R"(window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.channel(42,1,{"type":"end"}))");
  // Once the window loads a new document, the page's channel is gone and send reports false
  // instead of queuing.
  h.main->new_document();
  EXPECT_FALSE(channel->send("1"));
}

}  // namespace
}  // namespace korvo::testing
