/*
 * Tests the folder rules: where the standard XDG folders resolve under a controlled environment,
 * the managed paths under an application identifier, and the folder name built from an account id.
 * ScopedEnv sets or removes variables for the scope of a test, and std::nullopt means the variable
 * is unset.
 */
#include "base/folders.hpp"

#include "support/environment.hpp"

#include <gtest/gtest.h>

namespace korvo::base {
namespace {

using Env = korvo::testing::ScopedEnv;

TEST(StandardDirs, FollowTheXdgRules) {
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, and an empty XDG_RUNTIME_DIR
  // puts the runtime folder under the data folder.
  Env env{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "relative"}, {"XDG_DATA_HOME", "/d"}, {"XDG_RUNTIME_DIR", ""}};
  auto dirs = StandardDirs::resolve();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->config, "/h/.config/korvo");
  EXPECT_EQ(dirs->data, "/d/korvo");
  EXPECT_EQ(dirs->runtime, "/d/korvo/runtime");
  // This second ScopedEnv, opened later, replaces the first one's empty value.
  Env runtime("XDG_RUNTIME_DIR", "/run/user/1");
  EXPECT_EQ(StandardDirs::resolve()->runtime, "/run/user/1/korvo");
}

TEST(AppPaths, LieUnderTheIdentifier) {
  Env env{{"HOME", "/h"}, {"XDG_DATA_HOME", std::nullopt}};
  auto p = AppPaths::resolve("com.velmora.korvo");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->managed, "/h/.local/share/com.velmora.korvo/managed");
  EXPECT_EQ(p->accounts, p->managed / "accounts");
  EXPECT_EQ(p->chat, p->managed / "chat");
  EXPECT_EQ(p->korvo, p->managed / "korvo");
  EXPECT_EQ(p->model_token, p->managed / "runtime" / "model.token");
}

TEST(AccountFolderName, KeepsSafeCharactersAndAddsTheHash) {
  // Dots, plus signs and spaces are dropped from the name, while " abc" and "abc" get different
  // hashes, so the hash comes from the id as given; a dash and 16 characters follow the kept part.
  EXPECT_EQ(account_folder_name("abc"), "abc-e71fa2190541574b");
  EXPECT_EQ(account_folder_name(" abc"), "abc-044b3172fa13dc11");
  EXPECT_EQ(account_folder_name("a.b+c"), "abc-067427b5132cb6b2");
  auto punctuation = account_folder_name("!!!");
  ASSERT_TRUE(punctuation);
  EXPECT_EQ(punctuation->size(), 17u);
  EXPECT_TRUE(punctuation->starts_with('-'));
  // A 60-character id keeps only 48 characters: 48 + 1 dash + 16 = 65.
  auto long_id = account_folder_name(std::string(60, 'x'));
  EXPECT_EQ(long_id->substr(0, 49), std::string(48, 'x') + "-");
  EXPECT_EQ(long_id->size(), 65u);
  // Ids made only of whitespace, U+3000 and U+00A0 included, count as blank and are refused.
  for (std::string blank : {"", " ", "\t", "\u3000\u00a0"}) {
    EXPECT_EQ(account_folder_name(blank).error(), "a signed-in account is required");
  }
}

TEST(AccountEngineHome, UsesTheAccountFolder) {
  EXPECT_EQ(account_engine_home("/base", "a.b+c"), std::filesystem::path("/base/abc-067427b5132cb6b2/zirir-home"));
  EXPECT_EQ(account_engine_home("/base", " ").error(), "a signed-in account is required");
}

}  // namespace
}  // namespace korvo::base
