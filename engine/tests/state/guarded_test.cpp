/*
 * Exercises Guarded, whose lock returns either a guard giving access to the value or an error
 * text. An exception thrown while a guard is held poisons the slot for every later lock. A guard
 * taken and released inside another exception's unwinding does not poison it.
 */
#include "brivex_core/state/guarded.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace brivex_core::state {
namespace {

TEST(Guarded, LockGivesTheValue) {
  Guarded<std::optional<int>> slot;
  {
    auto guard = slot.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 42;
  }
  auto again = slot.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 42);
}

TEST(Guarded, ExceptionWhileHeldPoisonsForever) {
  Guarded<std::optional<int>> slot;
  EXPECT_THROW(
      {
        auto guard = slot.lock();
        **guard = 1;
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  // Locking twice after the fault shows the poison is not cleared by reading the error.
  for (int i = 0; i < 2; ++i) {
    auto guard = slot.lock();
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(slot.is_poisoned());
}

TEST(Guarded, LockTakenDuringUnwindingIsNotPoisonedByThatUnwinding) {
  Guarded<int> slot;
  struct Cleanup {
    Guarded<int>* slot;
    ~Cleanup() {
      // This lock is taken while the exception thrown in the try block is unwinding, so the slot
      // must still tell that unwinding apart from a failure inside the guard.
      auto guard = slot->lock();
      if (guard) **guard = 7;
    }
  };
  try {
    Cleanup cleanup{&slot};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  // The guard was taken and released within the same unwinding: no failure happened inside it.
  auto guard = slot.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, 7);
}

}  // namespace
}  // namespace brivex_core::state
