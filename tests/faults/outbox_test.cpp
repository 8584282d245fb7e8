// The Teams outbox (TEAMS_OUTBOX_DIR): a message refused for a moment, a webhook out of reach, a
// stop or a crash during the post lose nothing; a message the webhook will never take goes to
// failed/; a directory that cannot be used ends the start.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "faults/fixture.hpp"
#include "support/temp_dir.hpp"

namespace faultstest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kForm = "satisfaction=good&comment=Tr%C3%A8s+bien";
constexpr auto kDeliveryWait = std::chrono::seconds(60);

// The message files in `dir` (failed/ excluded).
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  return names;
}

long webhookCalls(const testsupport::Sandbox& hook) {
  const json counters = hook.Counters();
  return counters["requests"].value("POST /webhook", 0L);
}

// An org for Salesforce, a webhook of its own, and the outbox in a fresh directory.
struct Outboxed {
  testsupport::Sandbox org;
  testsupport::Sandbox hook;
  testsupport::TempDir box{"outbox"};
  Env env;

  Outboxed() : env(ServiceEnv(org.BaseURL(), hook.BaseURL())) {
    env["TEAMS_OUTBOX_DIR"] = box.Path() + "/teams";
  }
  std::string Dir() const { return box.Path() + "/teams"; }
  void Fail(json fault) const {
    fault["path"] = "/webhook";
    hook.Admin("POST", "fail", fault);
  }
  bool Delivered(std::size_t messages = 1) const {
    return Eventually([&] { return hook.Messages().size() >= messages && filesIn(Dir()).empty(); },
                      kDeliveryWait);
  }
};

TEST(Outbox, RefusedTwiceThenDeliveredOnceThePageIsAnswered) {
  Outboxed t;
  Service service(t.env);
  ASSERT_TRUE(service.WaitStarted());
  // The webhook holds every call 2 s and refuses the first two: the page does not wait for it.
  t.hook.Admin("POST", "latency", {{"ms", 2000}});
  t.Fail({{"count", 2}, {"status", 503}, {"body", "Service Unavailable"}});
  const size_t mark = service.Mark();
  EXPECT_EQ(PageOf(Post(kOpenOrder, kForm)), Page::Saved);
  const std::vector<std::string> waiting = filesIn(t.Dir());
  ASSERT_EQ(waiting.size(), 1u) << "the message is on disk when the page comes";
  struct stat info {};
  ASSERT_EQ(::stat((t.Dir() + "/" + waiting[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(t.hook.Messages().size(), 0u);

  EXPECT_TRUE(t.Delivered()) << service.LogSince(mark);
  EXPECT_EQ(t.hook.Messages().size(), 1u);
  EXPECT_EQ(webhookCalls(t.hook), 3);
  const std::string log = service.LogSince(mark);
  EXPECT_NE(log.find("code de retour HTTP : 503\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Service Unavailable\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Notification Teams vers '" + t.hook.BaseURL() +
                     "' en attente, nouvel essai dans"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_TRUE(filesIn(t.Dir() + "/failed").empty());
}

TEST(Outbox, NoAttemptBeforeTheRetryAfterOfA429) {
  Outboxed t;
  Service service(t.env);
  ASSERT_TRUE(service.WaitStarted());
  t.Fail({{"count", 1}, {"status", 429}, {"retryAfter", "3"}});
  const size_t mark = service.Mark();
  EXPECT_EQ(PageOf(Post(kOpenOrder, kForm)), Page::Saved);
  ASSERT_TRUE(service.WaitLogged(mark, "code de retour HTTP : 429\n"));
  const auto refused = Clock::now();
  EXPECT_TRUE(service.WaitLogged(mark, "en attente, nouvel essai dans 3 s"))
      << service.LogSince(mark);
  // The second call comes, but not within the first 2.5 s that followed the refusal (read late).
  while (Clock::now() - refused < std::chrono::milliseconds(2500)) {
    ASSERT_EQ(webhookCalls(t.hook), 1) << "an attempt before the Retry-After";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(t.Delivered()) << service.LogSince(mark);
  EXPECT_EQ(webhookCalls(t.hook), 2);
}

TEST(Outbox, AStatusThatWillNeverDoMovesTheMessageToFailed) {
  Outboxed t;
  Service service(t.env);
  ASSERT_TRUE(service.WaitStarted());
  t.Fail({{"count", 1}, {"status", 400}, {"body", "Bad payload"}});
  const size_t mark = service.Mark();
  EXPECT_EQ(PageOf(Post(kOpenOrder, kForm)), Page::Saved);
  ASSERT_TRUE(Eventually([&] { return filesIn(t.Dir() + "/failed").size() == 1; }))
      << service.LogSince(mark);
  EXPECT_TRUE(filesIn(t.Dir()).empty());
  EXPECT_TRUE(service.WaitLogged(mark, "[ERROR] Notification Teams vers '" + t.hook.BaseURL() +
                                           "' abandonnée (code de retour HTTP 400) : message "
                                           "gardé dans 'failed/"))
      << service.LogSince(mark);
  // Not posted again, later on either.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(webhookCalls(t.hook), 1);
  EXPECT_EQ(t.hook.Messages().size(), 0u);
  const std::string log = service.LogSince(mark);
  size_t errors = 0;
  for (size_t at = log.find("[ERROR]"); at != std::string::npos; at = log.find("[ERROR]", at + 1))
    ++errors;
  EXPECT_EQ(errors, 1u) << log;
}

TEST(Outbox, UnreachableWebhookStoppedServiceDeliveredAfterTheRestart) {
  Outboxed t;
  t.env["SHUTDOWN_TIMEOUT"] = "20";
  t.Fail({{"count", 1'000'000}, {"unreachable", true}});
  {
    Service service(t.env);
    ASSERT_TRUE(service.WaitStarted());
    const size_t mark = service.Mark();
    EXPECT_EQ(PageOf(Post(kOpenOrder, kForm)), Page::Saved);
    ASSERT_TRUE(service.WaitLogged(mark, "[ERROR] Échec de l'envoi de la notification Teams vers"))
        << service.LogSince(mark);
    // The orderly stop does not wait for the retries, and leaves the message where it is.
    const auto stopping = Clock::now();
    EXPECT_EQ(service.Process().Stop(std::chrono::seconds(30)), 0) << service.Log();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(10));
  }
  EXPECT_EQ(filesIn(t.Dir()).size(), 1u);
  EXPECT_EQ(t.hook.Messages().size(), 0u);

  t.hook.Admin("DELETE", "fail");
  Service again(t.env);
  ASSERT_TRUE(again.WaitStarted());
  EXPECT_TRUE(t.Delivered()) << again.Log();
  EXPECT_EQ(t.hook.Messages().size(), 1u);
  EXPECT_NE(again.Log().find("[INFO] 1 notification(s) Teams en attente reprise(s)"),
            std::string::npos)
      << again.Log();
}

TEST(Outbox, KilledDuringTheFirstAttemptDeliveredAfterTheRestart) {
  Outboxed t;
  {
    Service service(t.env);
    ASSERT_TRUE(service.WaitStarted());
    // The webhook holds the call until the service is gone.
    t.hook.Admin("POST", "latency", {{"ms", 600'000}});
    EXPECT_EQ(PageOf(Post(kOpenOrder, kForm)), Page::Saved);
    ASSERT_TRUE(Eventually([&] { return webhookCalls(t.hook) == 1; }));
    service.Process().Kill(SIGKILL);
    ASSERT_TRUE(service.Process().WaitFor(std::chrono::seconds(20)).has_value());
  }
  EXPECT_EQ(filesIn(t.Dir()).size(), 1u);
  t.hook.Reset();  // back to answering at once; the call held so far is dropped with its client

  Service again(t.env);
  ASSERT_TRUE(again.WaitStarted());
  EXPECT_TRUE(t.Delivered()) << again.Log();
  EXPECT_GE(webhookCalls(t.hook), 1);
  EXPECT_EQ(t.hook.Messages().back()["kind"], "connector");
}

// The service started inside a private mount namespace, once `setup` (shell commands, with $D
// the directory, made beforehand) has run there; the outbox is $D/teams. Its exit status and
// error output.
struct MountedRun {
  std::optional<int> status;
  std::string errors;
  bool namespaces = true;  // false: this machine gives no private mount namespace
};

MountedRun startWithMount(Env env, const std::string& dir, const std::string& setup) {
  servicetest::WorkDir work;
  env["TEAMS_OUTBOX_DIR"] = dir + "/teams";
  env["D"] = dir;
  testsupport::Process probe(
      {"unshare", {"--user", "--map-root-user", "--mount", "true"}, {{"PATH", "/usr/bin:/bin"}}});
  if (probe.WaitFor(std::chrono::seconds(20)) != 0) return {std::nullopt, "", false};
  const std::string script =
      "set -e; mkdir -p \"$D\"; " + setup + "; exec '" + std::string(SURVEY_BIN) + "'";
  testsupport::Process service({"unshare",
                                {"--user", "--map-root-user", "--mount", "sh", "-c", script},
                                env,
                                false,
                                work.Path()});
  MountedRun run;
  run.status = service.WaitFor(std::chrono::seconds(30));
  run.errors = service.Stderr();
  return run;
}

TEST(Outbox, ADirectoryThatCannotBeUsedEndsTheStart) {
  testsupport::Sandbox org;
  testsupport::TempDir box("outbox");
  const Env env = ServiceEnv(org.BaseURL(), org.BaseURL());
  const std::string fatal =
      "La variable d'environnement 'TEAMS_OUTBOX_DIR' ne désigne pas un répertoire utilisable (";
  struct Case {
    const char* what;
    const char* setup;
  };
  const Case cases[] = {
      {"read-only", "mount -t tmpfs -o ro tmpfs \"$D\""},
      // A file system of 16 KiB that a file fills up: the directories are there, no room for a
      // message.
      {"full",
       "mount -t tmpfs -o size=16k tmpfs \"$D\"; mkdir -p \"$D/teams/failed\"; "
       "dd if=/dev/zero of=\"$D/filler\" bs=4k 2>/dev/null || true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MountedRun run = startWithMount(env, box.Path() + "/" + c.what, c.setup);
    if (!run.namespaces) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(fatal), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("started and listen"), std::string::npos) << run.errors;
  }
  // A path that is a file: no namespace needed.
  Env onFile = env;
  onFile["TEAMS_OUTBOX_DIR"] = box.Write("plain-file", "x");
  servicetest::WorkDir work;
  servicetest::Service service = servicetest::StartService(work, onFile);
  EXPECT_EQ(service->WaitFor(std::chrono::seconds(30)), 1) << service->Stderr();
  EXPECT_NE(service->Stderr().find(fatal), std::string::npos) << service->Stderr();
}

}  // namespace
}  // namespace faultstest
