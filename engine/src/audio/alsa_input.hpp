#pragma once

// The audio input layer: the few operations capture and device listing need from ALSA, and
// nothing else. Every failure comes back as the operator-facing description of what went wrong;
// nothing here throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivex_core::audio::alsa {

// The sample formats the layer can describe. Capture accepts only F32, I32, I16 and U16; the
// others exist so a device that offers nothing better can be refused by name.
enum class SampleFormat : std::uint8_t { I8, U8, I16, U16, I32, U32, I64, U64, F32, F64 };

[[nodiscard]] std::string_view short_name(SampleFormat format);
[[nodiscard]] std::size_t bytes_per_sample(SampleFormat format);

struct InputConfig {
  SampleFormat format = SampleFormat::F32;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct SupportedInputConfig {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

struct StreamParams {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint64_t> buffer_frames;  // empty: the layer's default buffering
  SampleFormat format = SampleFormat::F32;
};

// One read from the device: interleaved samples in the stream's format, valid only during the
// call that receives it.
struct InputBlock {
  const void* data = nullptr;
  std::size_t sample_count = 0;
  SampleFormat format = SampleFormat::F32;
};

using DataCallback = std::function<void(const InputBlock&)>;
using ErrorCallback = std::function<void(const std::string&)>;

namespace detail {
struct StreamState;
}

// A running (or ready to run) capture stream. Destroying it stops and joins the worker thread,
// releases the device and destroys both callbacks, in that order.
class InputStream {
 public:
  InputStream(InputStream&&) noexcept;
  InputStream& operator=(InputStream&&) noexcept;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  // Starts the device and the worker thread that calls the data callback once per read.
  [[nodiscard]] std::expected<void, std::string> play();

  // The period the device granted, in frames.
  [[nodiscard]] std::size_t period_frames() const;
  [[nodiscard]] std::size_t buffer_frames() const;

 private:
  friend class Device;
  explicit InputStream(std::unique_ptr<detail::StreamState> state);
  void close();

  std::unique_ptr<detail::StreamState> state_;
};

// An ALSA PCM, by name. Every query opens the device for capture and closes it again.
class Device {
 public:
  explicit Device(std::string pcm_name) : pcm_name_(std::move(pcm_name)) {}

  [[nodiscard]] std::expected<std::string, std::string> name() const { return pcm_name_; }

  [[nodiscard]] std::expected<std::vector<SupportedInputConfig>, std::string>
  supported_input_configs() const;

  // True when the capture configurations can be obtained and there is at least one.
  [[nodiscard]] bool supports_input() const;

  [[nodiscard]] std::expected<InputConfig, std::string> default_input_config() const;

  [[nodiscard]] std::expected<InputStream, std::string> build_input_stream(
      const StreamParams& params, DataCallback on_data, ErrorCallback on_error) const;

 private:
  std::string pcm_name_;
};

// Every PCM that ALSA's name hints list, in hint order, less those hinted as output only.
[[nodiscard]] std::expected<std::vector<Device>, std::string> default_host_devices();

}  // namespace brivex_core::audio::alsa
