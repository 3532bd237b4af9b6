/*
 * Opens an input device by name, plans its channel count, rate and buffer, and runs the stream on
 * a detached control thread that owns the device for the whole capture. start_capture hands that
 * thread a CaptureSetup and blocks in wait_ready until the thread reports ready, sends an error
 * text, or ends without a word; it returns a CaptureHandle only on ready. Each device read goes
 * through CaptureSink, which converts to float, picks a stereo pair, marks the first signal and
 * broadcasts the frame. The thread then waits for the handle's stop sender to be dropped, releases
 * everything and sets DeviceClosedSignal, which stop_capture_and_wait watches with a time limit.
 */
#include "brivex_core/audio/capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "alsa_input.hpp"
#include "capture_internal.hpp"
#include "sample_conversion.hpp"

namespace brivex_core::audio {

namespace {

// Floor for a requested buffer: at 8000 Hz a 5 ms buffer works out to 40 frames and is raised to
// 64.
constexpr std::uint64_t kMinBufferFrames = 64;

// Incremented before each control thread is spawned and decremented when it finishes, whether
// run_capture_thread returned or threw.
std::atomic<std::size_t> live_threads{0};

// The one message the control thread sends back: ready (empty) or an error text. A sender
// dropped without sending means the thread ended without a word.
struct ReadyShared {
  std::mutex mutex;
  std::condition_variable changed;
  // Written at most once, because send keeps the first message and ignores later ones.
  std::optional<std::optional<std::string>> message;
  // Set by the sender's destructor so a waiter wakes even when no message was ever sent.
  bool sender_gone = false;
};

class ReadySender {
 public:
  explicit ReadySender(std::shared_ptr<ReadyShared> shared) : shared_(std::move(shared)) {}
  ReadySender(ReadySender&&) noexcept = default;
  ReadySender& operator=(ReadySender&&) = delete;
  ReadySender(const ReadySender&) = delete;
  ReadySender& operator=(const ReadySender&) = delete;
  ~ReadySender() {
    // A moved-from sender holds no state and does nothing here. Otherwise the flag is set under
    // the lock before notifying, so wait_ready's predicate cannot miss it.
    if (!shared_) return;
    {
      const std::scoped_lock lock(shared_->mutex);
      shared_->sender_gone = true;
    }
    shared_->changed.notify_all();
  }

  void send(std::optional<std::string> message) {
    {
      const std::scoped_lock lock(shared_->mutex);
      // Later sends still notify but change nothing, so the first report is the one start_capture
      // sees.
      if (!shared_->message) shared_->message = std::move(message);
    }
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<ReadyShared> shared_;
};

// Ready, an error text, or nullopt-in-error when the sender went without a message.
std::optional<std::optional<std::string>> wait_ready(ReadyShared& shared) {
  std::unique_lock lock(shared.mutex);
  // The predicate covers spurious wakeups and a notify that came before the wait began.
  shared.changed.wait(lock, [&] { return shared.message.has_value() || shared.sender_gone; });
  // When both are set, the message is returned, so a sender that reported and was then destroyed
  // still counts as having reported.
  return shared.message;
}

// Everything the control thread owns for the life of the capture.
struct CaptureSetup {
  alsa::Device device;
  alsa::StreamParams params;
  std::size_t left = 0;
  std::size_t right = 0;
  bool mono = false;
  BroadcastSender sender;
  std::shared_ptr<std::atomic<bool>> signal_seen;
  std::shared_ptr<CaptureErrorSlot> last_error;
  ReadySender ready;
  StopReceiver stop;
};

// Each early return sends one error text and then drops setup, whose ReadySender destructor only
// marks the sender gone after that text is stored. An exception thrown here leaves no message at
// all.
void run_capture_thread(CaptureSetup setup) {
  if (!is_convertible(setup.params.format)) {
    setup.ready.send("Unsupported sample format: " +
                     std::string(alsa::short_name(setup.params.format)));
    return;
  }
  CaptureSink sink(std::move(setup.sender), setup.signal_seen, setup.params.channels, setup.left,
                   setup.right, setup.mono);
  // The error callback holds its own share of the error slot, so the slot lives as long as the
  // stream does.
  auto stream = setup.device.build_input_stream(
      setup.params, std::move(sink),
      [last_error = setup.last_error](const std::string& description) {
        on_stream_error(*last_error, description);
      });
  if (!stream) {
    setup.ready.send("Failed to build input stream: " + stream.error());
    return;
  }
  if (auto played = stream->play(); !played) {
    setup.ready.send("Failed to start stream: " + played.error());
    return;
  }
  // Ready is sent only after play succeeds, so no handle is ever returned for a stream that did
  // not start.
  setup.ready.send(std::nullopt);
  // This is the only thing stop_capture_and_wait acts on: dropping the handle's stop sender
  // releases this wait.
  setup.stop.wait_for_sender_gone();
  // Leaving closes the stream: the worker stops, the device is released, and the data
  // callback's sender goes with it, which closes the broadcast.
}

}  // namespace

std::size_t live_capture_threads() {
  return live_threads.load();
}

void DeviceClosedSignal::set() {
  {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool DeviceClosedSignal::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return closed_; });
}

// Keeps its own reference to the closed signal, then destroys the handle in an inner scope so the
// stop sender is gone before waiting. A handle without a signal counts as stopped. Otherwise it
// returns false if the thread is still holding the device when the limit runs out.
bool stop_capture_and_wait(CaptureHandle handle, std::chrono::milliseconds limit) {
  const auto closed = handle.device_closed;
  { auto dropped = std::move(handle); }
  return !closed || closed->wait_for(limit);
}

// With a pair, it opens enough channels to reach the higher index: pair (2,5) opens 6 channels,
// with left 2 and right 5. Without a pair it uses the device default and takes channels 0 and 1,
// or channel 0 twice on a one-channel device.
CapturePlan plan_capture(const alsa::InputConfig& defaults, std::optional<ChannelPair> pair,
                         std::optional<std::uint32_t> sample_rate, std::uint32_t buffer_ms) {
  CapturePlan plan;
  // Counted in 32 bits so the largest pair asks for 65536 channels (and fails to build)
  // rather than wrapping round to a one-channel device.
  plan.channels = pair ? std::uint32_t{std::max(pair->first, pair->second)} + 1 : defaults.channels;
  // A default of zero channels becomes one, so channels - 1 below cannot wrap.
  plan.channels = std::max<std::uint32_t>(plan.channels, 1);
  plan.sample_rate = sample_rate.value_or(defaults.sample_rate);
  // A buffer_ms of zero leaves buffer_frames empty. Otherwise 48000 Hz at 20 ms gives 960 frames,
  // worked in 64 bits so the product cannot overflow.
  if (buffer_ms != 0) {
    plan.buffer_frames =
        std::max(std::uint64_t{plan.sample_rate} * buffer_ms / 1000, kMinBufferFrames);
  }
  if (pair) {
    plan.left = std::min<std::size_t>(pair->first, plan.channels - 1);
    plan.right = std::min<std::size_t>(pair->second, plan.channels - 1);
  } else {
    plan.left = 0;
    plan.right = defaults.channels >= 2 ? 1 : 0;
  }
  return plan;
}

CaptureSink::CaptureSink(BroadcastSender sender, std::shared_ptr<std::atomic<bool>> signal_seen,
                         std::size_t channels, std::size_t left, std::size_t right, bool mono)
    : sender_(std::move(sender)),
      signal_seen_(std::move(signal_seen)),
      channels_(channels),
      left_(left),
      right_(right),
      mono_(mono) {}

// converted_ only grows, so it is not reallocated once it has reached the largest block. Each
// frame gets its own shared const vector, so the next block's conversion cannot change a frame
// already sent.
void CaptureSink::on_input_data(const alsa::InputBlock& block) {
  if (converted_.size() < block.sample_count) converted_.resize(block.sample_count);
  const std::span<float> converted(converted_.data(), block.sample_count);
  convert_to_float(block, converted);
  auto stereo = std::make_shared<const std::vector<float>>(
      extract_pair(converted, channels_, left_, right_, mono_));
  // Loading first skips the has_signal scan once the flag is set, and the flag only ever goes from
  // false to true.
  if (!signal_seen_->load(std::memory_order_relaxed) && has_signal(*stereo)) {
    signal_seen_->store(true, std::memory_order_relaxed);
  }
  // A failed send only means nobody subscribed yet; the frame is simply lost.
  [[maybe_unused]] const bool sent = sender_.send(AudioFrame{std::move(stereo)});
}

// Every error is printed as one line built whole, so a single fputs writes it. The slot takes a
// description only while it is still empty, so later errors do not replace the first.
void on_stream_error(CaptureErrorSlot& last_error, const std::string& description) {
  const std::string line = "Audio stream error: " + description + "\n";
  std::fputs(line.c_str(), stderr);
  auto slot = last_error.lock();
  if (slot && !slot.value()->has_value()) **slot = description;
}

// Output is interleaved at two samples per input frame, and trailing samples that do not fill a
// frame are dropped: 7 samples over 3 channels give 2 frames and 4 outputs. An index past the end
// reads as silence. Mono writes the average of left and right to both sides.
std::vector<float> extract_pair(std::span<const float> samples, std::size_t channels,
                                std::size_t left, std::size_t right, bool mono) {
  // Zero channels would divide by zero below, so it yields an empty result instead.
  if (channels == 0) return {};
  const std::size_t frames = samples.size() / channels;
  std::vector<float> stereo(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t left_index = i * channels + left;
    const std::size_t right_index = i * channels + right;
    const float l = left_index < samples.size() ? samples[left_index] : 0.0F;
    const float r = right_index < samples.size() ? samples[right_index] : 0.0F;
    if (mono) {
      const float mixed = (l + r) * 0.5F;
      stereo[2 * i] = mixed;
      stereo[2 * i + 1] = mixed;
    } else {
      stereo[2 * i] = l;
      stereo[2 * i + 1] = r;
    }
  }
  return stereo;
}

// Takes the first input-capable device whose name equals device_id exactly. Devices whose name
// query fails are skipped.
std::expected<CaptureHandle, std::string> start_capture(const std::string& device_id, bool mono,
                                                        std::optional<ChannelPair> pair,
                                                        std::optional<std::uint32_t> sample_rate,
                                                        std::uint32_t buffer_ms) {
  auto devices = alsa::default_host_devices();
  if (!devices) return std::unexpected("Failed to enumerate devices: " + devices.error());
  const alsa::Device* found = nullptr;
  for (const auto& device : *devices) {
    if (!device.supports_input()) continue;
    auto name = device.name();
    if (name && *name == device_id) {
      found = &device;
      break;
    }
  }
  if (found == nullptr) return std::unexpected("Device not found: " + device_id);

  auto config = found->default_input_config();
  if (!config) return std::unexpected("No default input config: " + config.error());

  const CapturePlan plan = plan_capture(*config, pair, sample_rate, buffer_ms);

  auto [sender, first_receiver] = make_broadcast();
  { auto dropped = std::move(first_receiver); }
  auto signal_seen = std::make_shared<std::atomic<bool>>(false);
  auto last_error = std::make_shared<CaptureErrorSlot>();
  auto [stop_sender, stop_receiver] = make_stop_channel();
  auto ready_shared = std::make_shared<ReadyShared>();
  auto device_closed = std::make_shared<DeviceClosedSignal>();

  // .device = *found copies the device out of the enumeration list, which goes out of scope when
  // this function returns.
  CaptureSetup setup{
      .device = *found,
      .params = {.channels = plan.channels,
                 .sample_rate = plan.sample_rate,
                 .buffer_frames = plan.buffer_frames,
                 .format = config->format},
      .left = plan.left,
      .right = plan.right,
      .mono = mono,
      .sender = sender,
      .signal_seen = signal_seen,
      .last_error = last_error,
      .ready = ReadySender(ready_shared),
      .stop = std::move(stop_receiver),
  };
  // Counted before the thread starts, so live_capture_threads already includes a thread that is
  // about to run.
  live_threads.fetch_add(1);
  // device_closed is captured apart from setup, so it is still here to be set after
  // run_capture_thread has destroyed the setup and released the device.
  std::thread([setup = std::move(setup), device_closed]() mutable {
    try {
      run_capture_thread(std::move(setup));
    } catch (const std::exception&) {
      // Ending without a report tells the caller the thread failed.
    }
    live_threads.fetch_sub(1);
    // Everything the thread held, the stream and with it the device included, is gone by now.
    device_closed->set();
  }).detach();

  // Blocks until the thread reports. A thread that threw leaves no message, which becomes the
  // "exited unexpectedly" error.
  auto outcome = wait_ready(*ready_shared);
  if (!outcome) return std::unexpected(std::string("Capture thread exited unexpectedly"));
  if (*outcome) return std::unexpected(std::move(**outcome));
  // Every frame is the extracted stereo pair, so the handle reports 2 channels whatever the device
  // opened.
  return CaptureHandle{.sender = std::move(sender),
                       .signal_seen = std::move(signal_seen),
                       .last_error = std::move(last_error),
                       .stop_sender = std::move(stop_sender),
                       .device_closed = std::move(device_closed),
                       .sample_rate = plan.sample_rate,
                       .channels = 2};
}

}  // namespace brivex_core::audio
