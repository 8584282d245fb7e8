// A Salesforce call that this process could not make (no descriptor left for its socket) is no
// answer of Salesforce: the customer is asked to come back, the log names a local failure and not
// a missing survey, and the request is counted apart.

#include <boost/asio/io_context.hpp>

#include "asio/run.hpp"
#include "fixture.hpp"
#include "outbound/fake_server.hpp"
#include "support/descriptors.hpp"
#include "support/log_capture.hpp"

namespace apptest {
namespace {

constexpr const char* kLocalFailureSurvey = "a0X000000000301";
constexpr const char* kWarm = "a0X000000000302";

// The value of one sample of the service's metrics; 0 when it is not shown.
double sample(const std::string& name) {
  const std::string text = "\n" + surveyMetrics.Exposition();
  const std::size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return 0;
  return std::stod(text.substr(at + name.size() + 2));
}

TEST_F(HandlerTest, NoDescriptorLeftIsALocalFailureAndNoMissingSurvey) {
  struct Case {
    std::string name;
    std::string method, target, body, contentType;
    std::string counted;  // the sample counted once
  };
  const Case cases[] = {
      {"link click", "GET", std::string("/") + kLocalFailureSurvey + "/good", "", "",
       R"(survey_link_clicks_total{outcome="local_failure"})"},
      {"form post", "POST", std::string("/") + kLocalFailureSurvey,
       "comment=Parfait&satisfaction=good", "application/x-www-form-urlencoded",
       R"(survey_form_posts_total{outcome="local_failure"})"},
  };
  outboundtest::FakeServer other(
      [](const outboundtest::RawRequest&) { return outboundtest::HttpAnswer(200, "1"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutSurvey(kLocalFailureSurvey, {});
    const nlohmann::json before = Record(kLocalFailureSurvey);
    const double counted = sample(c.counted);
    const auto requestTo = [&c](const std::string& id) {
      http::Request request;
      request.method_string(c.method);
      request.target(c.target.substr(0, 1) + id +
                     c.target.substr(1 + std::string(kLocalFailureSurvey).size()));
      request.version(11);
      if (!c.contentType.empty()) request.set(http::beast_http::field::content_type, c.contentType);
      request.body() = c.body;
      request.prepare_payload();
      return request;
    };
    const http::Request request = requestTo(kLocalFailureSurvey);

    // The context's own descriptors made, and no connection to Salesforce kept, before the limit
    // comes down to the descriptors already open. The same request is made once before, on
    // another survey: the sanitizers' first check of each dynamic type opens a descriptor of its
    // own, which the limit would fail.
    PutSurvey(kWarm, {});
    {
      boost::asio::io_context warm(1);  // its connections go with it
      asiorun::RunToEnd(warm, router_.Dispatch(requestTo(kWarm)));
    }
    boost::asio::io_context ioc(1);
    ASSERT_TRUE(asiorun::RunToEnd(ioc, outbound::SendAsync(
                                           outboundtest::MakeRequest("GET", other.URL() + "/warm")))
                    .response);
    testsupport::LogCapture log;
    testsupport::NoDescriptorLeft limit;
    ASSERT_TRUE(limit.Active());
    http::Response answer = asiorun::RunToEnd(ioc, router_.Dispatch(request));
    ASSERT_TRUE(limit.Restore());

    const auto& res = std::get<http::StringResponse>(answer);
    EXPECT_EQ(res.result_int(), 503);
    EXPECT_EQ(res[http::beast_http::field::retry_after], "5");
    const std::string logged = log.Finish();
    EXPECT_NE(logged.find(std::string("[ERROR] Questionnaire ") + kLocalFailureSurvey +
                          " : appel à Salesforce impossible pour une cause locale (descripteurs "
                          "ou mémoire épuisés), le client est invité à revenir\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("Salesforce returned no object"), std::string::npos) << logged;
    EXPECT_EQ(sample(c.counted), counted + 1);
    EXPECT_EQ(Record(kLocalFailureSurvey), before);
  }
}

}  // namespace
}  // namespace apptest
