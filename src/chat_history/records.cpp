// The history's records: their rows and their JSON answers.
#include "chat_history/history.hpp"
#include "chat_history/statement.hpp"

#include <optional>

namespace korvo::chat_history {
namespace {

// Reads a row's columns in order, keeping the first failure; the values read after it
// are placeholders that nobody looks at.
class RowReader {
public:
  // Holds a reference to the statement, so a reader must not outlive the statement or the row it
  // stands on; reading starts at column 0.
  explicit RowReader(const Statement& row) : row_(row) {}

  // Every read advances to the next column even after a failure, so the order of the calls must
  // match the column order of the SELECT.
  std::string text() { return take(row_.text(next_++), std::string()); }
  std::optional<std::string> optional_text() { return take(row_.optional_text(next_++), std::optional<std::string>()); }
  std::int64_t integer() { return take(row_.integer(next_++), std::int64_t{0}); }

  template <class T>
  std::expected<T, std::string> finish(T value) {
    if (error_) {
      return std::unexpected(*std::move(error_));
    }
    return value;
  }

private:
  template <class T>
  T take(std::expected<T, std::string> value, T otherwise) {
    if (error_) {
      return otherwise;
    }
    if (!value) {
      error_ = std::move(value.error());
      return otherwise;
    }
    return *std::move(value);
  }

  const Statement& row_;
  int next_ = 0;
  std::optional<std::string> error_;
};

template <class C>
std::string encode_with(const typename C::type& value) {
  std::string out;
  ipc::Writer w(out);
  C::write(w, value);
  return out;
}

}  // namespace

std::expected<ChatSession, std::string> session_from_row(const Statement& row) {
  RowReader r(row);
  // Braced initialisers run in order, so the columns are read left to right.
  ChatSession session{r.text(), r.text(),          r.text(),    r.text(),   r.text(),
                      r.text(), r.optional_text(), r.integer(), r.integer()};
  return r.finish(std::move(session));
}

// A step error is passed through, and an empty optional means no rows are left, which ends
// walk_events' loop.
std::expected<std::optional<ChatEvent>, std::string> next_event_row(Statement& rows) {
  auto more = rows.step();
  if (!more) {
    return std::unexpected(more.error());
  }
  if (!*more) {
    return std::optional<ChatEvent>();
  }
  RowReader r(rows);
  // Read in the order of walk_events' SELECT: id, session_id, seq, role, content, tool_calls,
  // approval_decision, created_at.
  ChatEvent event{r.text(), r.text(),          r.integer(),       r.text(),
                  r.text(), r.optional_text(), r.optional_text(), r.integer()};
  auto mapped = r.finish(std::move(event));
  if (!mapped) {
    return std::unexpected(mapped.error());
  }
  return std::optional<ChatEvent>(*std::move(mapped));
}

std::string to_json(const ChatSession& session) { return encode_with<ipc::codec::Record<ChatSession>>(session); }

std::string to_json(const std::optional<ChatSession>& session) {
  // The Optional codec decides how a missing session is written.
  return encode_with<ipc::codec::Optional<ipc::codec::Record<ChatSession>>>(session);
}

std::string to_json(const std::vector<ChatSession>& sessions) {
  return encode_with<ipc::codec::List<ipc::codec::Record<ChatSession>>>(sessions);
}

std::string to_json(const ChatEvent& event) { return encode_with<ipc::codec::Record<ChatEvent>>(event); }

std::string to_json(const std::vector<ChatEvent>& events) {
  return encode_with<ipc::codec::List<ipc::codec::Record<ChatEvent>>>(events);
}

}  // namespace korvo::chat_history
