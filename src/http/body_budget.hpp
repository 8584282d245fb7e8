#pragma once
// A bound on the bytes of request bodies held at once, shared by every connection of a server.

#include <atomic>
#include <cstddef>
#include <optional>

namespace http {

class BodyBudget {
 public:
  // Bytes held until destroyed.
  class Share {
   public:
    Share(BodyBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (budget_ != nullptr) budget_->held_.fetch_sub(bytes_, std::memory_order_relaxed);
    }
    // Gives back what is held beyond `bytes`.
    void ShrinkTo(std::size_t bytes) {
      if (budget_ == nullptr || bytes >= bytes_) return;
      budget_->held_.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
      bytes_ = bytes;
    }

   private:
    BodyBudget* budget_;
    std::size_t bytes_;
  };

  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  // A share of `bytes`, or nothing when it would take the bytes held past the limit.
  std::optional<Share> TryTake(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || held > limit_ - bytes) return std::nullopt;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return Share(*this, bytes);
  }

  std::size_t Held() const { return held_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_ = 0;
};

}  // namespace http
