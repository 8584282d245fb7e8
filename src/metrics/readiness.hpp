#pragma once
// Whether the service takes requests: what /readyz answers. Written by the start-up and the stop,
// read by the metrics listener, from any thread.

#include <atomic>

namespace metrics {

enum class Phase {
  kStarting,  // before the first Salesforce login succeeded
  kReady,     // serving
  kStopping,  // the stop has begun: the balancer must send nothing more
};

class Readiness {
 public:
  // After the first login. Has no effect once the stop has begun.
  void MarkReady() {
    Phase starting = Phase::kStarting;
    phase_.compare_exchange_strong(starting, Phase::kReady);
  }
  void MarkStopping() { phase_.store(Phase::kStopping); }
  Phase Current() const { return phase_.load(); }

 private:
  std::atomic<Phase> phase_{Phase::kStarting};
};

}  // namespace metrics
