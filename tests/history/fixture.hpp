// A private application folder per test, and direct SQL on an account's database for
// setting up rows the commands would never write.
#pragma once

#include "chat_history/history.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::chat_history::test {

namespace fs = std::filesystem;
using korvo::testing::mode_of;
using korvo::testing::read_text;
using korvo::testing::write_text;

using korvo::testing::tree;

class HistoryTest : public korvo::testing::AppTreeTest {
public:
  fs::path account_folder(std::string_view account = "abc") const {
    return paths.chat / *base::account_folder_name(account);
  }
  fs::path db_file(std::string_view account = "abc") const { return account_folder(account) / "history.db"; }

  // Runs SQL on the account's file with a connection of its own; the text of the first
  // error, or empty.
  std::string sql(const std::string& text, std::string_view account = "abc") const {
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(db_file(account).c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return error;
  }

  // The first column of the first row as text ("" when none).
  std::string query(const std::string& text, std::string_view account = "abc") const {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    sqlite3_open(db_file(account).c_str(), &db);
    // Another connection may hold the lock for a moment (a writer's first open, a
    // checkpoint); wait for it as the program does rather than answer "".
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  ChatSession new_session(std::string_view account = "abc", std::string title = "t") {
    auto s = create_session(paths, account, NewChatSession{std::move(title), "ws1", "main", ""});
    EXPECT_TRUE(s) << s.error();
    return s ? *s : ChatSession{};
  }
};

}  // namespace korvo::chat_history::test
