/*
 * Matches shell-style wildcard patterns and decides whether a caller may run a command.
 * Glob::compile rejects only an unclosed character class and stores the text, and the matching
 * itself runs later through glob_match on every call. Permissions::check first scans the denied
 * grants for the key, where any match refuses the call outright, then returns every allowed grant
 * that matches. grant_matches requires the same origin kind, a matching URL for remote grants, and
 * a matching webview or window label.
 */
#include "context/permissions.hpp"

namespace korvo::context {
namespace {

// Shell-style wildcard match: "*" any run, "?" one byte, "[...]" a class ("!" or "^"
// negates, "a-z" ranges). Iterative with one backtrack point, so no pattern can make
// it recurse or take more than quadratic time.
bool glob_match(std::string_view pat, std::string_view text) {
  // star_p is where matching resumes after the last '*', and star_t is the text position the star
  // has absorbed up to. For example, "a*c" on "abbc" first tries the star as empty, fails when 'b'
  // meets 'c', then widens the star one byte at a time until 'c' lines up with the last byte.
  std::size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  auto class_match = [&](std::size_t& i, char c) {
    // pat[i] == '['; on return i is past the closing ']'.
    std::size_t j = i + 1;
    bool negate = j < pat.size() && (pat[j] == '!' || pat[j] == '^');
    if (negate) {
      ++j;
    }
    bool matched = false;
    bool first = true;
    // The first byte after '[' or its negation is taken literally, so "[]a]" is a class of ']' and
    // 'a'.
    while (j < pat.size() && (first || pat[j] != ']')) {
      first = false;
      char lo = pat[j];
      if (j + 2 < pat.size() && pat[j + 1] == '-' && pat[j + 2] != ']') {
        char hi = pat[j + 2];
        matched |= c >= lo && c <= hi;
        j += 3;
      } else {
        matched |= c == lo;
        ++j;
      }
    }
    // Without a closing bracket i stops at the end of the pattern, and the class is still judged
    // on the bytes it has seen.
    i = j < pat.size() ? j + 1 : j;
    return matched != negate;
  };
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pat[p] == '[') {
        std::size_t next = p;
        if (class_match(next, text[t])) {
          p = next;
          ++t;
          continue;
        }
      } else if (pat[p] == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) {
      return false;
    }
    p = star_p;
    t = ++star_t;
  }
  // Trailing stars match the empty rest, so "ab*" matches "ab".
  while (p < pat.size() && pat[p] == '*') {
    ++p;
  }
  return p == pat.size();
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const auto& g : globs) {
    if (g.matches(label)) {
      return true;
    }
  }
  return false;
}

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const CallerOrigin& origin) {
  // A local grant never serves a remote caller, and a remote grant never serves the embedded page.
  if (grant.local != origin.local) {
    return false;
  }
  if (!grant.local && !glob_match(grant.remote_url_pattern, origin.url)) {
    return false;
  }
  return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  // An unclosed character class is the one malformed pattern.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') {
      continue;
    }
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
      ++j;
    }
    // A ']' directly after '[' or after the negation is a class member and does not close it,
    // which matches how class_match reads it.
    if (j < pattern.size() && pattern[j] == ']') {
      ++j;
    }
    while (j < pattern.size() && pattern[j] != ']') {
      ++j;
    }
    if (j >= pattern.size()) {
      return std::unexpected("invalid glob pattern `" + std::string(pattern) + "`: unclosed character class");
    }
    i = j;
  }
  Glob g;
  g.pattern_ = pattern;
  return g;
}

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

std::vector<const CommandGrant*> Permissions::check(std::string_view key, std::string_view window_label,
                                                    std::string_view webview_label, const CallerOrigin& origin) const {
  std::vector<const CommandGrant*> matching;
  // Deny wins: one matching deny grant returns the empty list even when allow grants would match.
  if (auto denied = resolved.denied.find(std::string(key)); denied != resolved.denied.end()) {
    for (const auto& g : denied->second) {
      if (grant_matches(g, window_label, webview_label, origin)) {
        return matching;
      }
    }
  }
  auto allowed = resolved.allowed.find(std::string(key));
  if (allowed == resolved.allowed.end()) {
    return matching;
  }
  for (const auto& g : allowed->second) {
    if (grant_matches(g, window_label, webview_label, origin)) {
      matching.push_back(&g);
    }
  }
  return matching;
}

}  // namespace korvo::context
