// The hot paths allocate only what they must: per captured block one stereo vector and one
// shared frame, nothing in the broadcast send, nothing in the meter.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/level_meter.hpp"
#include "capture_internal.hpp"

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

// GCC pairs the replaced operators with its built-in idea of new and delete once they are
// inlined, and takes malloc/free inside them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}

namespace brivex_core::audio {
namespace {

template <typename Work>
std::size_t allocations_during(Work work) {
  const std::size_t before = allocations;
  work();
  return allocations - before;
}

TEST(Allocation, CapturePathAllocatesTheFrameAndNothingElse) {
  struct Case {
    const char* what;
    alsa::SampleFormat format;
    std::size_t channels;
  };
  const std::vector<std::int16_t> i16(480 * 4, 1000);
  const std::vector<float> f32(480 * 4, 0.25F);
  for (const Case c : {Case{"i16 stereo", alsa::SampleFormat::I16, 2},
                       Case{"f32 stereo", alsa::SampleFormat::F32, 2},
                       Case{"f32 four channels", alsa::SampleFormat::F32, 4}}) {
    auto [sender, receiver] = make_broadcast();
    CaptureSink sink(sender, std::make_shared<std::atomic<bool>>(false), c.channels, 0, 1, false);
    const void* data = c.format == alsa::SampleFormat::I16 ? static_cast<const void*>(i16.data())
                                                           : static_cast<const void*>(f32.data());
    const alsa::InputBlock block{
        .data = data, .sample_count = 480 * c.channels, .format = c.format};
    sink.on_input_data(block);       // the conversion buffer grows once, then is reused
    for (int i = 0; i < 600; ++i) {  // past the ring, so old frames are also being freed
      EXPECT_EQ(allocations_during([&] { sink.on_input_data(block); }), 2U) << c.what << " " << i;
    }
    EXPECT_EQ(allocations_during([&] { [[maybe_unused]] auto got = receiver.poll(); }), 0U);
  }
}

TEST(Allocation, MeterAndBroadcastSendAllocateNothing) {
  auto [sender, receiver] = make_broadcast();
  auto second = sender.subscribe();
  const AudioFrame frame{std::make_shared<const std::vector<float>>(960, 0.5F)};
  SharedLevels levels(2);
  LevelMeterState state(2);
  EXPECT_EQ(allocations_during([&] {
              for (int i = 0; i < 1000; ++i) {
                sender.send(frame);
                auto got = receiver.poll();
                state.process(got.frame, 0.8F, levels);
              }
            }),
            0U);
  EXPECT_EQ(levels.read().peak[0], 0.4F);
}

TEST(Allocation, PolledLevelsCostOnlyTheAnswerText) {
  SharedLevels levels(2);
  levels.store_peak(0, 0.5F);
  levels.store_rms(1, 0.25F);
  std::string answer;
  EXPECT_EQ(allocations_during([&] { answer = levels.read_json(); }), 1U);
  EXPECT_EQ(answer, levels.read().to_json());
}

}  // namespace
}  // namespace brivex_core::audio
