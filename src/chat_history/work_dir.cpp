// Work folders: chat / account folder / "workdirs" / workspace / project.
#include "base/files.hpp"
#include "chat_history/history.hpp"

#include "korvo/ipc/error.hpp"

namespace korvo::chat_history {

// Accepts only non-empty names made of ASCII letters, digits, '-' and '_', so separators, ".",
// ".." and blanks never pass: "proj_1" is kept, while "../x" and "" are refused with the name
// quoted in the error.
std::expected<std::string_view, std::string> check_path_component(std::string_view name) {
  bool ok = !name.empty();
  for (char c : name) {
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) {
    std::string text = "invalid path component ";
    ipc::append_quoted(text, name);
    return std::unexpected(std::move(text));
  }
  return name;
}

std::expected<std::filesystem::path, std::string> work_dir(const std::filesystem::path& chat, std::string_view account,
                                                           std::string_view workspace, std::string_view project) {
  // An invalid account yields base::account_folder_name's own error text, unprefixed.
  auto name = base::account_folder_name(account);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto account_folder = chat / *name;
  // Both names are checked before anything is made, so a refused name creates nothing.
  auto ws = check_path_component(workspace);
  if (!ws) {
    return std::unexpected(ws.error());
  }
  auto pj = check_path_component(project);
  if (!pj) {
    return std::unexpected(pj.error());
  }
  auto folder = account_folder / "workdirs" / *ws / *pj;
  // make_dirs creates any missing levels; its error follows "creating <folder>: ".
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  // Of the folders on the path, only the account folder and the leaf are passed to
  // set_dir_private.
  set_dir_private(account_folder);
  set_dir_private(folder);
  return folder;
}

}  // namespace korvo::chat_history
