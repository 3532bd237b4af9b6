#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace brivex_core::state {

// The reason a poisoned lock gives; callers wrap it as "Lock poisoned: {}".
inline constexpr const char* kPoisonedLockReason = "poisoned lock: another task failed inside";

// A value behind a mutex that remembers a holder that failed: when an exception unwinds out of
// code holding the lock, every later lock() answers the poisoned reason for the rest of the
// process, so nobody works on state a failed operation left half-changed.
template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // The guard, or kPoisonedLockReason when a former holder failed inside.
  [[nodiscard]] std::expected<Guard, std::string> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockReason));
    return Guard(this, std::move(lock));
  }

  [[nodiscard]] bool is_poisoned() {
    const std::scoped_lock lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace brivex_core::state
