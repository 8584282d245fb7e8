#pragma once
// What a call of the Salesforce client does, as it reports each call (see CallReport).

namespace salesforce {

enum class Operation { kLogin, kRetrieve, kQuery, kUpdate, kComposite };

}  // namespace salesforce
