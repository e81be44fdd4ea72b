// Cutting the bytes of one stream into lines as they come, for the child-process readers.
// A line longer than the piece limit goes out in pieces, so that no more than about one
// piece is ever held of a line that does not end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo::base {

class LineCutter {
public:
  explicit LineCutter(std::size_t piece_limit) : limit_(piece_limit) {}

  // Hands every line (or piece of one) that `bytes` completes to `sink`, without its line
  // ending ("\n" or "\r\n"; any other "\r" stays); false once the sink asked to stop.
  template <typename Sink>
  bool feed(std::string_view bytes, const Sink& sink) {
    while (!bytes.empty()) {
      auto newline = bytes.find('\n');
      if (newline == std::string_view::npos) {
        partial_.append(bytes);
        return spill(sink);
      }
      bool more = true;
      if (partial_.empty()) {
        more = whole(without_cr(bytes.substr(0, newline)), sink);
      } else {
        partial_.append(bytes.substr(0, newline));
        more = whole(without_cr(partial_), sink);
        partial_.clear();
      }
      if (!more) {
        return false;
      }
      bytes.remove_prefix(newline + 1);
    }
    return true;
  }

  // The stream has ended: a last line without "\n" goes out as it is.
  template <typename Sink>
  void finish(const Sink& sink) {
    if (!partial_.empty()) {
      std::string last = std::move(partial_);
      partial_.clear();
      whole(std::string_view(last), sink);
    }
  }

  // Where a piece of `text` (longer than `limit`) ends: at `limit`, or a little before it
  // when a UTF-8 character would be split there, so that a line of valid UTF-8 only ever
  // comes in valid pieces. Bytes that are not UTF-8 are cut at `limit`.
  static std::size_t piece_end(std::string_view text, std::size_t limit) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    auto continuation = [&](std::size_t at) { return (byte(at) & 0xC0) == 0x80; };
    if (!continuation(limit)) {
      return limit;
    }
    // The character's first byte lies at most three bytes back.
    for (std::size_t at = limit - 1; at > 0 && at + 4 > limit; --at) {
      if (continuation(at)) {
        continue;
      }
      std::size_t length = byte(at) >= 0xF0 ? 4 : byte(at) >= 0xE0 ? 3 : byte(at) >= 0xC0 ? 2 : 1;
      return length > limit - at ? at : limit;
    }
    return limit;
  }

private:
  static std::string_view without_cr(std::string_view line) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    return line;
  }

  // A complete line, in pieces when it is long.
  template <typename Sink>
  bool whole(std::string_view line, const Sink& sink) {
    while (line.size() > limit_) {
      auto end = piece_end(line, limit_);
      if (!sink(line.substr(0, end))) {
        return false;
      }
      line.remove_prefix(end);
    }
    return sink(line);
  }

  // Sends the pieces of the unfinished line while more than a piece of it is held. What
  // follows the last cut stays for the line's end: never nothing, and never a lone "\r",
  // which may be the start of the line's "\r\n".
  template <typename Sink>
  bool spill(const Sink& sink) {
    std::string_view rest(partial_);
    bool more = true;
    while (more && rest.size() > limit_) {
      auto end = piece_end(rest, limit_);
      if (rest.size() - end == 1 && rest.back() == '\r') {
        break;
      }
      more = sink(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    partial_.erase(0, partial_.size() - rest.size());
    return more;
  }

  std::size_t limit_;
  std::string partial_;
};

}  // namespace korvo::base
