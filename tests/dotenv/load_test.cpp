/*
 * Tests dotenv::Load against real files and the real process environment. Each test writes a .env
 * into its own directory, calls Load, and reads the variables back with getenv. Every variable
 * name carries a pid-based prefix, so parallel runs never see each other's values, and TearDown
 * removes the directory. The cases show that variables already set, even to an empty value, win
 * over the file, and that a file that fails sets nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dotenv/dotenv.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, and variable names no other process or test shares.
class DotenvLoad : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("SURVEY_TEST_TMP");
    // The directory lies under SURVEY_TEST_TMP when that is set, else under the system temp
    // directory, and is named from the pid and test name, e.g. dotenv-4242-EmptyFileLoads.
    dir_ = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
           ("dotenv-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run with the same pid and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    prefix_ = "DOTENV_LOAD_" + std::to_string(::getpid()) + "_";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string name(const std::string& suffix) const { return prefix_ + suffix; }

  std::string write(const std::string& text) const {
    const fs::path path = dir_ / ".env";
    // Binary mode writes the text byte for byte, including the NUL that one test embeds.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  static const char* get(const std::string& variable) { return std::getenv(variable.c_str()); }

  fs::path dir_;
  std::string prefix_;
};

TEST_F(DotenvLoad, SetsOnlyWhatTheEnvironmentLacks) {
  ::setenv(name("KEPT").c_str(), "from-environment", 1);
  ::setenv(name("EMPTY").c_str(), "", 1);
  const std::string path = write(name("NEW") + "=new value\n" + name("KEPT") + "=from-file\n" +
                                 name("EMPTY") + "=from-file\n" + name("BLANK") + "=\n");
  ASSERT_TRUE(dotenv::Load(path));
  ASSERT_NE(get(name("NEW")), nullptr);
  EXPECT_STREQ(get(name("NEW")), "new value");
  EXPECT_STREQ(get(name("KEPT")), "from-environment");
  // A variable set to the empty string still counts as present, so the file's value is not
  // applied.
  EXPECT_STREQ(get(name("EMPTY")), "");
  ASSERT_NE(get(name("BLANK")), nullptr);
  EXPECT_STREQ(get(name("BLANK")), "");
}

TEST_F(DotenvLoad, LastValueOfTheFileIsApplied) {
  const std::string path = write(name("TWICE") + "=first\n" + name("TWICE") + "=second\n");
  ASSERT_TRUE(dotenv::Load(path));
  EXPECT_STREQ(get(name("TWICE")), "second");
}

TEST_F(DotenvLoad, KeysTheEnvironmentRefusesAreSkipped) {
  const std::string path =
      write("=no key\n" + name("AFTER") + "=applied\n" + name("NUL") + std::string("=a\0b\n", 5));
  ASSERT_TRUE(dotenv::Load(path));
  EXPECT_STREQ(get(name("AFTER")), "applied");
  // The entry whose value holds a NUL stays unset, while AFTER, which follows a keyless line, is
  // still applied.
  EXPECT_EQ(get(name("NUL")), nullptr);
}

TEST_F(DotenvLoad, BadLineAppliesNothing) {
  const std::string path =
      write(name("VALID") + "=1\nthis line has no separator\n" + name("LATER") + "=2\n");
  EXPECT_FALSE(dotenv::Load(path));
  // VALID comes before the bad line yet stays unset, so Load checks the whole file before it sets
  // any variable.
  EXPECT_EQ(get(name("VALID")), nullptr);
  EXPECT_EQ(get(name("LATER")), nullptr);
}

TEST_F(DotenvLoad, TooLongLineAppliesNothing) {
  const std::string path =
      write(name("VALID") + "=1\n" + name("LONG") + "=" + std::string(70000, 'x') + "\n");
  EXPECT_FALSE(dotenv::Load(path));
  EXPECT_EQ(get(name("VALID")), nullptr);
}

TEST_F(DotenvLoad, MissingOrUnreadableFile) {
  EXPECT_FALSE(dotenv::Load((dir_ / "absent").string()));
  EXPECT_FALSE(dotenv::Load(dir_.string()));  // a directory cannot be read as a file
}

TEST_F(DotenvLoad, EmptyFileLoads) {
  EXPECT_TRUE(dotenv::Load(write("")));
}

}  // namespace
