// The outbox directory: a message written durably under its final name, mode 600, read back in
// order; what a crash leaves in the middle of a write; entries that are not the service's
// messages; failed/.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "teams/store.hpp"

namespace outbox {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(Store, MessagesAreWrittenWithMode600AndReadBackOldestFirst) {
  testsupport::TempDir tmp("outbox");
  const std::string dir = tmp.Path() + "/a/teams";
  ASSERT_EQ(Prepare(dir), std::nullopt);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/failed"), 0700u);
  EXPECT_TRUE(namesIn(dir).empty()) << "the probe is gone";

  // Bytes as a body may hold them: quotes, line breaks, a byte that is not UTF-8.
  const std::string body = "{\"title\":\"x\",\"text\":\"a\\nb \\u003c\xff\"}\n";
  const StoredMessage later{MessageName(1'700'000'000'123, 7, 0xabc), "a0X5e000001", body,
                            1'700'000'000'123};
  const StoredMessage earlier{MessageName(1'700'000'000'100, 8, 0xabc), "", "", 1'700'000'000'100};
  ASSERT_EQ(Write(dir, later), std::nullopt);
  ASSERT_EQ(Write(dir, earlier), std::nullopt);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{earlier.name, later.name}));
  EXPECT_EQ(modeOf(dir + "/" + later.name), 0600u);

  const Scan scan = ScanDirectory(dir);
  ASSERT_EQ(scan.messages.size(), 2u);
  EXPECT_TRUE(scan.unreadable.empty());
  EXPECT_TRUE(scan.errors.empty());
  EXPECT_EQ(scan.messages[0].name, earlier.name);
  EXPECT_EQ(scan.messages[1].name, later.name);
  EXPECT_EQ(scan.messages[0].key, "");
  EXPECT_EQ(scan.messages[1].key, later.key);
  EXPECT_EQ(scan.messages[1].createdMs, later.createdMs);
  // The body comes back as it was, but for the byte that is not UTF-8, which the file's JSON
  // cannot hold (a body the service writes is always valid UTF-8).
  EXPECT_EQ(scan.messages[1].body, "{\"title\":\"x\",\"text\":\"a\\nb \\u003c\xef\xbf\xbd\"}\n");

  ASSERT_EQ(Remove(dir, earlier.name), std::nullopt);
  // failed/ removed by hand meanwhile: made again for the move.
  fs::remove_all(dir + "/failed");
  ASSERT_EQ(MoveToFailed(dir, later.name), std::nullopt);
  EXPECT_TRUE(namesIn(dir).empty());
  EXPECT_EQ(namesIn(dir + "/failed"), std::vector<std::string>{later.name});
  EXPECT_EQ(modeOf(dir + "/failed"), 0700u);
}

// Each entry alone in the directory at start, and what the scan makes of it: a message, an entry
// for failed/, an entry left alone, or nothing left (a temporary file cut short).
TEST(Store, ScanReadsOnlyTheServicesOwnWholeMessages) {
  enum class Found { kMessage, kUnreadable, kLeftAlone, kRemoved };
  struct Case {
    const char* what;
    std::string name;
    void (*make)(const std::string& path, const std::string& elsewhere);
    Found found;
  };
  const std::string own = MessageName(1'700'000'000'000, 3, 0xbeef);
  const Case cases[] = {
      {"a message", own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"key":"a0X5e000001","created":1700000000000,"body":"{}"})";
       },
       Found::kMessage},
      {"an older file, with a url and no key", own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path)
             << R"({"url":"http://elsewhere/x","created":1700000000000,"body":"{}"})";
       },
       Found::kMessage},
      {"a complete temporary file", ".tmp-" + own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"key":"a0X5e000001","created":1700000000000,"body":"{}"})";
       },
       Found::kMessage},
      {"a temporary file cut short", ".tmp-" + own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"key":"a0X5e000001","created":1700000000000,"body":"{})";
       },
       Found::kRemoved},
      {"an empty temporary file", ".tmp-" + own,
       [](const std::string& path, const std::string&) { std::ofstream{path}; }, Found::kRemoved},
      {"not JSON", own,
       [](const std::string& path, const std::string&) { std::ofstream(path) << "x"; },
       Found::kUnreadable},
      {"no created", own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"body":"b"})";
       },
       Found::kUnreadable},
      {"a key that is no text", own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"key":1,"created":5,"body":"b"})";
       },
       Found::kUnreadable},
      {"an array", own,
       [](const std::string& path, const std::string&) { std::ofstream(path) << "[]"; },
       Found::kUnreadable},
      {"a link to a message elsewhere", own,
       [](const std::string& path, const std::string& elsewhere) {
         std::ofstream(elsewhere) << R"({"created":1700000000000,"body":"{}"})";
         fs::create_symlink(elsewhere, path);
       },
       Found::kUnreadable},
      {"a directory", own,
       [](const std::string& path, const std::string&) { fs::create_directory(path); },
       Found::kUnreadable},
      {"a FIFO", own,
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       Found::kUnreadable},
      {"a message padded past 1 MiB", own,
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"created":1700000000000,"body":"{}"})"
                             << std::string(kMaxMessageFile, ' ');
       },
       Found::kUnreadable},
      {"another name", "notes.json",
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"created":1700000000000,"body":"{}"})";
       },
       Found::kLeftAlone},
      {"a name almost the service's", own.substr(0, 13) + "-BEEF0000" + own.substr(22),
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << R"({"created":1700000000000,"body":"{}"})";
       },
       Found::kLeftAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp("outbox");
    const std::string dir = tmp.Path() + "/teams";
    ASSERT_EQ(Prepare(dir), std::nullopt);
    const std::string path = dir + "/" + c.name;
    c.make(path, tmp.Path() + "/elsewhere.json");
    const Scan scan = ScanDirectory(dir);
    EXPECT_TRUE(scan.errors.empty()) << scan.errors.front();
    switch (c.found) {
      case Found::kMessage:
        ASSERT_EQ(scan.messages.size(), 1u);
        EXPECT_EQ(scan.messages[0].name, own);
        EXPECT_EQ(scan.messages[0].body, "{}");
        EXPECT_EQ(scan.messages[0].createdMs, 1'700'000'000'000);
        EXPECT_TRUE(scan.unreadable.empty());
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{own}) << "under its final name";
        break;
      case Found::kUnreadable:
        EXPECT_TRUE(scan.messages.empty());
        EXPECT_EQ(scan.unreadable, std::vector<std::string>{c.name});
        break;
      case Found::kLeftAlone:
        EXPECT_TRUE(scan.messages.empty());
        EXPECT_TRUE(scan.unreadable.empty());
        EXPECT_TRUE(fs::exists(path));
        break;
      case Found::kRemoved:
        EXPECT_TRUE(scan.messages.empty());
        EXPECT_TRUE(scan.unreadable.empty());
        EXPECT_FALSE(fs::exists(path));
        break;
    }
  }
}

// A batch with one message that cannot be stored in its middle: that message alone fails, leaving
// nothing of its own, and the others are on disk as if written one by one.
TEST(Store, BatchReportsTheFailureOfOneMessageToItAlone) {
  struct Case {
    const char* what;
    void (*obstruct)(const std::string& dir, const std::string& name);
    const char* reason;
  };
  const Case cases[] = {
      {"its temporary name is taken",
       [](const std::string& dir, const std::string& name) {
         std::ofstream(dir + "/.tmp-" + name) << "someone else's";
       },
       "Écriture impossible de"},
      {"its final name is a directory that is not empty",
       [](const std::string& dir, const std::string& name) {
         fs::create_directories(dir + "/" + name + "/inside");
       },
       "Renommage impossible de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp("outbox");
    const std::string dir = tmp.Path() + "/teams";
    ASSERT_EQ(Prepare(dir), std::nullopt);
    std::vector<StoredMessage> batch;
    for (int i = 0; i < 5; ++i)
      batch.push_back({MessageName(1000 + i, i, 1), "key-" + std::to_string(i),
                       "{\"n\":" + std::to_string(i) + "}", 1000 + i});
    c.obstruct(dir, batch[2].name);
    const std::vector<std::string> before = namesIn(dir);

    const std::vector<std::optional<std::string>> results = WriteBatch(dir, batch);
    ASSERT_EQ(results.size(), batch.size());
    std::vector<std::string> stored = before;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i == 2) {
        ASSERT_TRUE(results[i]);
        EXPECT_TRUE(results[i]->starts_with(c.reason)) << *results[i];
      } else {
        EXPECT_EQ(results[i], std::nullopt) << i;
        stored.push_back(batch[i].name);
      }
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(namesIn(dir), stored) << "the others stored, nothing left of the failed one";

    const Scan scan = ScanDirectory(dir);
    ASSERT_EQ(scan.messages.size(), batch.size() - 1);
    for (const StoredMessage& message : scan.messages) {
      const auto same = std::find_if(batch.begin(), batch.end(), [&](const StoredMessage& m) {
        return m.name == message.name;
      });
      ASSERT_NE(same, batch.end());
      EXPECT_EQ(message.body, same->body);
      EXPECT_EQ(message.key, same->key);
      EXPECT_EQ(message.createdMs, same->createdMs);
    }
  }
}

TEST(Store, BatchesInAMissingDirectoryFailEveryMessage) {
  testsupport::TempDir tmp("outbox");
  const std::vector<StoredMessage> batch = {{MessageName(1, 1, 1), "", "{}", 1},
                                            {MessageName(2, 2, 1), "", "{}", 2}};
  const std::vector<std::optional<std::string>> results =
      WriteBatch(tmp.Path() + "/missing", batch);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0], std::nullopt);
  EXPECT_NE(results[1], std::nullopt);
  const std::string names[] = {batch[0].name, batch[1].name};
  const std::vector<std::optional<std::string>> removed =
      RemoveBatch(tmp.Path() + "/missing", names);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_NE(removed[0], std::nullopt);
  EXPECT_NE(removed[1], std::nullopt);
}

TEST(Store, PrepareRefusesWhatIsNotADirectory) {
  testsupport::TempDir tmp("outbox");
  const std::string file = tmp.Write("plain", "x");
  EXPECT_NE(Prepare(file), std::nullopt);
  EXPECT_NE(Prepare(file + "/teams"), std::nullopt);
  EXPECT_NE(Prepare(""), std::nullopt);
}

}  // namespace
}  // namespace outbox
