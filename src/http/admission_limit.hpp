#pragma once
// A bound on the requests of one kind admitted at once, shared by every I/O thread: the survey
// requests, say (every request on the port, whatever its kind, is counted by metrics::InFlight).

#include <atomic>
#include <cstddef>
#include <optional>

namespace http {

class AdmissionLimit {
 public:
  // Holds one place until destroyed.
  class Ticket {
   public:
    explicit Ticket(AdmissionLimit& limit) : limit_(&limit) {}
    Ticket(Ticket&& other) noexcept : limit_(other.limit_) { other.limit_ = nullptr; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (limit_ != nullptr) limit_->current_.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    AdmissionLimit* limit_;
  };

  explicit AdmissionLimit(std::size_t limit = 1024) : limit_(limit) {}

  // Changes the bound; for start-up, before any request.
  void SetLimit(std::size_t limit) { limit_ = limit; }

  // A place, or nothing when `limit` requests are already in progress.
  std::optional<Ticket> TryEnter() {
    if (current_.fetch_add(1, std::memory_order_relaxed) >= limit_) {
      current_.fetch_sub(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    return Ticket(*this);
  }

  std::size_t Current() const { return current_.load(std::memory_order_relaxed); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> current_ = 0;
};

}  // namespace http
