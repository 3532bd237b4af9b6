#pragma once

#include <cstdint>

// Linking allocation_counter.cpp into a benchmark replaces the global allocator with one that
// counts every allocation, so a benchmark can report allocations per frame or per call.
namespace brivex_bench {

[[nodiscard]] std::uint64_t allocation_count();

}  // namespace brivex_bench
