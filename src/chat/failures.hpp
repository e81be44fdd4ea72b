// The failure texts that the stream task and the one-shot exchanges share.
#pragma once

#include "korvo/ipc/ipc_error.hpp"
#include "korvo/ipc/records.hpp"

#include <string>

namespace korvo::chat {

// "connecting to the Korvo daemon: connecting to runner IPC at {path}"; the operating
// system's error under the connect failure is not part of it.
std::string connect_failure(const ipc::IpcError& error);
// "chat request failed: {}" with the exchange's own failure text.
std::string request_failure(const ipc::IpcError& error);
// "daemon error {code}: {message}".
std::string daemon_error(const ipc::RpcError& error);
// The failure's own text, without the causes under it.
std::string outermost(const ipc::IpcError& error);

}  // namespace korvo::chat
