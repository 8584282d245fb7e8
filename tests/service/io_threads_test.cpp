// SURVEY_IO_THREADS: the number of the server's I/O threads, a whole number from 1 to 1024;
// another value ends the start.

#include <gtest/gtest.h>

#include <string>

#include "service_checks.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

class IoThreadsTest : public SandboxSuite {};

TEST_F(IoThreadsTest, AnythingButAWholeNumberFromOneTo1024EndsTheStart) {
  const std::string fatal =
      "La variable d'environnement 'SURVEY_IO_THREADS' n'accepte qu'un entier de 1 à 1024, "
      "consultez le fichier 'env.example'";
  for (const char* value : {"0", "-1", "abc", "3x", " 3", "3 ", "+3", "2.5", "1025", "4294967297",
                            "99999999999999999999999"}) {
    SCOPED_TRACE(value);
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    env["SURVEY_IO_THREADS"] = value;
    Service service = StartService(dir, env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    EXPECT_NE(service->Stderr().find(fatal), std::string::npos) << service->Stderr();
    EXPECT_EQ(service->Stderr().find("started and listen on port"), std::string::npos);
  }
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

// Unset or empty, the threads are as many as the CPUs; set, as many as it says. Each connection
// goes to the next thread in turn, so a few connections in a row meet every thread.
TEST_F(IoThreadsTest, TheServiceServesWithTheThreadsItIsGiven) {
  for (const char* value : {"3", "1", "007", ""}) {
    SCOPED_TRACE(value);
    sandbox_->Reset();
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    env["SURVEY_IO_THREADS"] = value;
    Service service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    for (int i = 0; i < 4; ++i) {
      testsupport::HttpResult css = testsupport::Fetch("GET", kLocal + "/public/style.css");
      EXPECT_EQ(css.status, 200) << css.error;
      testsupport::HttpResult page =
          testsupport::Fetch("GET", kLocal + "/" + kOpenRequest + "/bad");
      EXPECT_EQ(page.status, 200) << page.error;
      EXPECT_NE(page.body.find("action=\"/" + kOpenRequest + "\""), std::string::npos);
    }
    EXPECT_EQ(sandbox_->Record("Survey__c", kOpenRequest)["Satisfaction__c"],
              "Mauvaise je ne suis pas satisfait");
  }
}

}  // namespace
}  // namespace servicetest
