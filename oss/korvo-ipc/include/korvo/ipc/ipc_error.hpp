// The client's failures as plain values, without the socket layer, so that code that only
// words a failure does not compile Asio.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ipc {

// The failure of a client operation: one or two links, the outermost first. A link that
// stands for an operating-system error keeps its error number, so that callers can tell a
// missing socket or a refused connection from other failures.
struct IpcError {
  struct Link {
    std::string text;
    int os_error = 0;  // the errno it stands for, or 0
  };
  std::vector<Link> links;
  // The client's deadline passed while it waited on the socket.
  bool timed_out = false;

  static IpcError message(std::string text);
  // "<the system's description> (os error <n>)".
  static IpcError os(int error);

  // The links' texts joined by ": ".
  std::string text() const;
  // Some link is the operating-system error `error`.
  bool has_os_error(int error) const;
};

// Bytes as text for messages: each broken UTF-8 sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace korvo::ipc
