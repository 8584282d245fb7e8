#include "metrics/labels.hpp"

namespace metrics {

std::string_view LabelOf(Route route) {
  switch (route) {
    case Route::kSurvey:
      return "survey";
    case Route::kPublic:
      return "public";
    case Route::kOther:
      break;
  }
  return "other";
}

std::string_view LabelOf(LinkClickOutcome outcome) {
  switch (outcome) {
    case LinkClickOutcome::kRecorded:
      return "recorded";
    case LinkClickOutcome::kNotOpen:
      return "not_open";
    case LinkClickOutcome::kUnreadable:
      return "unreadable";
    case LinkClickOutcome::kBadSignature:
      return "bad_signature";
    case LinkClickOutcome::kLocalFailure:
      return "local_failure";
    case LinkClickOutcome::kRefused:
      break;
  }
  return "refused";
}

std::string_view LabelOf(FormPostOutcome outcome) {
  switch (outcome) {
    case FormPostOutcome::kClosed:
      return "closed";
    case FormPostOutcome::kNotOpen:
      return "not_open";
    case FormPostOutcome::kUnreadable:
      return "unreadable";
    case FormPostOutcome::kBadSignature:
      return "bad_signature";
    case FormPostOutcome::kLocalFailure:
      return "local_failure";
    case FormPostOutcome::kUpdateFailed:
      break;
  }
  return "update_failed";
}

std::string_view LabelOf(SalesforceOperation operation) {
  switch (operation) {
    case SalesforceOperation::kLogin:
      return "login";
    case SalesforceOperation::kRetrieve:
      return "retrieve";
    case SalesforceOperation::kQuery:
      return "query";
    case SalesforceOperation::kUpdate:
      return "update";
    case SalesforceOperation::kComposite:
      break;
  }
  return "composite";
}

std::string_view LabelOf(SalesforceResult result) {
  switch (result) {
    case SalesforceResult::k2xx:
      return "2xx";
    case SalesforceResult::k4xx:
      return "4xx";
    case SalesforceResult::k5xx:
      return "5xx";
    case SalesforceResult::kError:
      break;
  }
  return "error";
}

std::string_view LabelOf(TeamsOutcome outcome) {
  switch (outcome) {
    case TeamsOutcome::kSent:
      return "sent";
    case TeamsOutcome::kRefused:
      return "refused";
    case TeamsOutcome::kFailed:
      return "failed";
    case TeamsOutcome::kNotRendered:
      break;
  }
  return "not_rendered";
}

SalesforceResult SalesforceResultOf(long status) {
  switch (status / 100) {
    case 2:
      return SalesforceResult::k2xx;
    case 4:
      return SalesforceResult::k4xx;
    case 5:
      return SalesforceResult::k5xx;
    default:
      return SalesforceResult::kError;
  }
}

TeamsOutcome TeamsOutcomeOf(long status) {
  if (status <= 0) return TeamsOutcome::kFailed;
  return status / 100 == 2 ? TeamsOutcome::kSent : TeamsOutcome::kRefused;
}

}  // namespace metrics
