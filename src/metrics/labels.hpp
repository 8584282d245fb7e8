#pragma once
// The label values of the service's metrics, as closed sets: nothing a request carries (an id, a
// path, an address) ever becomes a label value, so every family keeps a few series.

#include <string_view>

#include "salesforce/operation.hpp"

namespace metrics {

// The route that answered a request on the service's port.
enum class Route { kSurvey, kPublic, kOther };

// How a link click on a survey ended.
enum class LinkClickOutcome {
  kRecorded,      // the first answer was written to the record
  kNotOpen,       // the survey is no longer open: nothing was written
  kUnreadable,    // the survey could not be read from Salesforce
  kRefused,       // Salesforce did not accept the first answer
  kBadSignature,  // the link's signature was missing, malformed or wrong: nothing was read
  kLocalFailure,  // a call failed for a reason of this process: Salesforce never answered it
};

// How a survey form post ended.
enum class FormPostOutcome {
  kClosed,        // the answers were written and the survey closed
  kNotOpen,       // the survey is no longer open: nothing was written
  kUnreadable,    // the survey could not be read from Salesforce
  kUpdateFailed,  // Salesforce did not accept the update
  kBadSignature,  // the link's signature was missing, malformed or wrong: nothing was read
  kLocalFailure,  // a call failed for a reason of this process: Salesforce never answered it
};

// What a Salesforce call did, as the Salesforce client reports it.
using SalesforceOperation = salesforce::Operation;

// The answer class of one Salesforce call; kError: no usable answer arrived.
enum class SalesforceResult { k2xx, k4xx, k5xx, kError };

// What became of the Teams message of a completed survey.
enum class TeamsOutcome {
  kSent,         // the webhook answered 2xx
  kRefused,      // the webhook answered outside 2xx
  kFailed,       // no answer arrived
  kNotRendered,  // the message template failed, nothing was posted
};

std::string_view LabelOf(Route route);
std::string_view LabelOf(LinkClickOutcome outcome);
std::string_view LabelOf(FormPostOutcome outcome);
std::string_view LabelOf(SalesforceOperation operation);
std::string_view LabelOf(SalesforceResult result);
std::string_view LabelOf(TeamsOutcome outcome);

// The result class of an HTTP status, 0 standing for no answer. A status that is not 2xx, 4xx or
// 5xx (a redirect left unfollowed, a number out of range) gave no usable answer either: kError.
SalesforceResult SalesforceResultOf(long status);

// The outcome of a posted Teams message from the webhook's status, 0 (or less) standing for no
// answer.
TeamsOutcome TeamsOutcomeOf(long status);

}  // namespace metrics
