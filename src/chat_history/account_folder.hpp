#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvo::chat_history {

// The name of an account's folder: the id's characters from [A-Za-z0-9_-], at most 48
// of them, then "-" and the 64-bit FNV-1a hash of every byte of the untrimmed id in 16
// lower-case hexadecimal digits. An id that is empty or only white space is refused with
// "a signed-in account is required".
std::expected<std::string, std::string> account_folder_name(std::string_view account_id);

}  // namespace korvo::chat_history
