#pragma once
// The service's process-wide configuration, filled once by Startup before anything else runs and
// read-only afterwards, from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http/admission_limit.hpp"
#include "links/policy.hpp"
#include "links/throttled_line.hpp"
#include "metrics/address.hpp"
#include "metrics/metrics.hpp"
#include "salesforce/session.hpp"
#include "salesforce/survey.hpp"
#include "tmpl/template.hpp"

extern std::string appName;
extern const std::string appPort;
extern std::string sfURL;
extern const std::string sfAPIVersion;
extern std::string teamsURLNotif;
extern std::string sfClientID;
extern std::string sfUser;
extern std::string sfPassword;
extern std::string sfSecurityToken;
// The service's settings beyond the variables above, each from its environment variable (or its
// built-in value): written once by Startup, read-only afterwards, from any thread.
struct ServiceSettings {
  // TEAMS_MESSAGE_FORMAT: how the Teams message is shaped, "connector" or "adaptive-card"; empty
  // (the built-in value): as the webhook's host calls for (see TeamsFormatFor).
  std::string teamsMessageFormat;
  // TEAMS_OUTBOX_DIR: where Teams messages wait for the webhook's 2xx; empty: no outbox, one post.
  std::string teamsOutboxDir;
  // TEAMS_OUTBOX_MAX_AGE: how long a message may wait before it is given up.
  std::chrono::hours teamsOutboxMaxAge{168};
  // TEAMS_OUTBOX_RATE: at most this many posts a second to the webhook from the outbox; 0
  // (unset): the outbox's own pace.
  std::size_t teamsOutboxRate = 0;
  // SALESFORCE_AUTH: how the service logs in to Salesforce, "soap" (the built-in value: user,
  // password and security token), "client-credentials" (the client id and sfClientSecret, through
  // OAuth) or "jwt-bearer" (the user and the key of SALESFORCE_JWT_KEY_FILE, through OAuth).
  std::string sfAuth = "soap";
  std::string sfClientSecret;  // SALESFORCE_CLIENT_SECRET
  // SALESFORCE_READ: how a survey is read and its answers written, "records" (three retrieves and
  // an update, the built-in value), "query" (one query and an update) or "composite" (one call).
  salesforce::ReadMode sfRead = salesforce::ReadMode::Records;
  // FIRST_ANSWER "on-view": a link click only shows the survey, and the page records the first
  // answer once a person has seen it ("on-click", the built-in value, records it on the click).
  bool firstAnswerOnView = false;
  // SHUTDOWN_TIMEOUT: how long an orderly stop lets the requests in progress run to their end.
  std::chrono::seconds shutdownTimeout{20};
  // SURVEY_IO_THREADS: the I/O threads of the server on port 3000; by default as many as the CPUs
  // the process may use (its affinity mask, its control group's CPU quota).
  unsigned ioThreads = 2;
  // SURVEY_LINK_KEY, SURVEY_LINK_KEY_PREVIOUS and SURVEY_LINK_UNSIGNED: whether survey requests
  // must carry their link's signature, and the keys that make it.
  links::LinkPolicy surveyLinks;
  // METRICS_ADDRESS: where the listener of the metrics and health probes opens; absent: none.
  std::optional<metrics::ListenAddress> metricsAddress;
};
extern ServiceSettings serviceSettings;

// The lines of refused links and of links let through unsigned: one each per 10 s at most.
extern links::ThrottledLine refusedLinksLine;
extern links::ThrottledLine unsignedLinksLine;

// The login flow that serviceSettings.sfAuth names, with the secret or key it needs: what
// LoginRunner takes beside the six Salesforce values.
const salesforce::AuthSettings& SalesforceAuth();

// Every template of templates/*.html: the page "base" and the two Teams message texts.
extern std::optional<tmpl::Set> tpl;

// The one Salesforce session of the process, empty until the first login.
extern salesforce::SalesforceSession MySalesforceSession;

// The survey requests in progress, bounded by SURVEY_MAX_IN_FLIGHT.
extern http::AdmissionLimit surveyRequests;
// The default of SURVEY_MAX_IN_FLIGHT under a limit of `descriptors` open files and with
// `ioThreads` I/O threads: 1,024, or fewer when the limit cannot carry that many requests (each
// holds its own connection and one to Salesforce, beside the descriptors the process and each of
// its I/O threads keep open anyway).
std::size_t DefaultMaxInFlight(std::uint64_t descriptors, unsigned ioThreads);

// The figures of the process, served on the metrics listener.
extern metrics::Metrics surveyMetrics;

// Loads the templates, completes the environment from ".env" and reads the configuration. Ends
// the process on a template set that cannot be loaded (status 2) or a missing required variable
// (status 1).
void Startup();
