/*
 * Wraps ALSA capture behind Device and InputStream, and turns each failure into a text that begins
 * with the same backend-error phrase. The Device queries open the PCM non-blocking through
 * capture_space, read or narrow its hardware configuration space, and let the RAII wrappers close
 * it when they return. build_input_stream fixes access, format, channels, rate and buffering,
 * applies them, prepares the device and hands a StreamState to an InputStream. play then starts
 * the device and a worker thread running StreamState::run, which polls the device descriptors
 * together with an eventfd. close writes that eventfd, joins the worker, and releases the device
 * before the callbacks.
 */
#include "alsa_input.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace brivex_core::audio::alsa {

namespace {

// Every error text returned here starts with this prefix, whether ALSA reported the failure or a
// check in this file found it.
constexpr std::string_view kBackendError = "A backend-specific error has occurred: ";
// Asked for with the "near" calls in default_input_config, so the device may grant a different
// value.
constexpr unsigned kPreferredRate = 48000;
constexpr unsigned kPreferredChannels = 2;
// Plug devices accept up to thousands of channels; nobody captures more than this.
constexpr unsigned kMaxListedChannels = 32;
// The default buffering holds four 25 ms periods in a 100 ms buffer; at 48000 Hz that asks for
// 1200 frames per period and 4800 per buffer, before the device rounds them.
constexpr unsigned kDefaultPeriodMicros = 25000;
constexpr unsigned kDefaultBufferMicros = 100000;
// How long the worker waits before retrying a device that failed and could not be recovered.
constexpr int kRetryAfterFailureMillis = 100;

// Pairs an engine format with the little-endian (or byte-sized) ALSA format read for it.
struct FormatMapping {
  SampleFormat format;
  snd_pcm_format_t alsa;
};

// Default-configuration preference: the first four are the ones capture accepts, best first;
// the rest only let a device that offers nothing else be refused by its format.
constexpr std::array<FormatMapping, 8> kFormatPreference{{
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE},
    {SampleFormat::I32, SND_PCM_FORMAT_S32_LE},
    {SampleFormat::I16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::U32, SND_PCM_FORMAT_U32_LE},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64_LE},
}};

// Linear search of the preference table; only I64 and U64 are absent, so only they give an empty
// result, which build_input_stream reports as an unsupported format.
std::optional<snd_pcm_format_t> alsa_format(SampleFormat format) {
  for (const auto& mapping : kFormatPreference) {
    if (mapping.format == format) return mapping.alsa;
  }
  return std::nullopt;
}

// err is the negative code the ALSA calls return, or a negated errno, as snd_strerror expects.
std::string backend_error(int err) {
  return std::string(kBackendError) + snd_strerror(err);
}

// Puts the step between the prefix and ALSA's reason, e.g. prefix + "cannot start the device: " +
// reason.
std::string backend_error(std::string_view step, int err) {
  return std::string(kBackendError) + std::string(step) + ": " + snd_strerror(err);
}

// ALSA prints its own diagnostics to standard error; the engine's are the only lines allowed
// there, and every failure reaches the caller as a description anyway.
void silent_alsa_error_handler(const char* /*file*/, int /*line*/, const char* /*function*/,
                               int /*err*/, const char* /*fmt*/, ...) {}

// call_once installs the handler once per process, however many threads reach it first;
// open_capture and default_host_devices both call it before touching ALSA.
void quiet_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silent_alsa_error_handler); });
}

// These deleters let every early return in the functions below close or free whatever was already
// allocated.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParamsPtr = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};
using SwParamsPtr = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

struct HintsFree {
  void operator()(void** hints) const { snd_device_name_free_hint(hints); }
};
using HintsPtr = std::unique_ptr<void*, HintsFree>;

struct CharFree {
  void operator()(char* text) const { std::free(text); }  // NOLINT(cppcoreguidelines-no-malloc)
};
using CharPtr = std::unique_ptr<char, CharFree>;

// Sole owner of one descriptor: a move leaves the source at -1, so only one object ever closes it,
// and a negative value is held but never closed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Every caller passes SND_PCM_NONBLOCK, so opening a device that another program holds fails at
// once instead of waiting.
std::expected<PcmPtr, std::string> open_capture(const std::string& name, int mode) {
  quiet_alsa();
  snd_pcm_t* raw = nullptr;
  const int err = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_CAPTURE, mode);
  if (err < 0) return std::unexpected(backend_error(err));
  return PcmPtr(raw);
}

std::expected<HwParamsPtr, std::string> new_hw_params() {
  snd_pcm_hw_params_t* raw = nullptr;
  const int err = snd_pcm_hw_params_malloc(&raw);
  if (err < 0) return std::unexpected(backend_error(err));
  return HwParamsPtr(raw);
}

// The full configuration space of a device opened for capture. Probes never block on a device
// that another program holds.
struct CaptureSpace {
  PcmPtr pcm;
  HwParamsPtr params;
};

// snd_pcm_hw_params_any fills params with every configuration the device allows. The tests and
// setters take the PCM as well, so both travel together and stay open until the result is dropped.
std::expected<CaptureSpace, std::string> capture_space(const std::string& name) {
  auto pcm = open_capture(name, SND_PCM_NONBLOCK);
  if (!pcm) return std::unexpected(pcm.error());
  auto params = new_hw_params();
  if (!params) return std::unexpected(params.error());
  const int err = snd_pcm_hw_params_any(pcm->get(), params->get());
  if (err < 0) return std::unexpected(backend_error(err));
  return CaptureSpace{std::move(*pcm), std::move(*params)};
}

}  // namespace

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

std::size_t bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  return 0;
}

std::expected<std::vector<SupportedInputConfig>, std::string> Device::supported_input_configs()
    const {
  auto space = capture_space(pcm_name_);
  if (!space) return std::unexpected(space.error());
  snd_pcm_t* pcm = space->pcm.get();
  snd_pcm_hw_params_t* params = space->params.get();

  // Each query runs only if the one before it succeeded, so the first failure is the one reported.
  unsigned min_channels = 0;
  unsigned max_channels = 0;
  unsigned min_rate = 0;
  unsigned max_rate = 0;
  int err = snd_pcm_hw_params_get_channels_min(params, &min_channels);
  if (err >= 0) err = snd_pcm_hw_params_get_channels_max(params, &max_channels);
  if (err >= 0) err = snd_pcm_hw_params_get_rate_min(params, &min_rate, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_get_rate_max(params, &max_rate, nullptr);
  if (err < 0) return std::unexpected(backend_error(err));

  std::vector<unsigned> channel_counts;
  // Caps the listing at 32 but never below the minimum; a device reporting 1..10000 channels is
  // tested for 1..32, and one whose minimum is 40 gives last 40, so one count is tested.
  const unsigned last = std::max(min_channels, std::min(max_channels, kMaxListedChannels));
  // Starting at 1 keeps a reported minimum of zero from listing a zero-channel configuration.
  for (unsigned count = std::max(min_channels, 1U); count <= last; ++count) {
    // A test returns 0 when the count fits the space, so counts inside the range that the device
    // rejects are left out.
    if (snd_pcm_hw_params_test_channels(pcm, params, count) == 0) channel_counts.push_back(count);
  }

  std::vector<SupportedInputConfig> configs;
  // The outer loop follows kFormatPreference, so F32 entries come first. Each accepted format is
  // paired with every listed channel count, and all entries share the device's whole rate range.
  for (const auto& mapping : kFormatPreference) {
    if (snd_pcm_hw_params_test_format(pcm, params, mapping.alsa) != 0) continue;
    for (const unsigned count : channel_counts) {
      // Clamped to the range of the uint16 field.
      configs.push_back({.channels = static_cast<std::uint16_t>(std::min(count, 65535U)),
                         .min_rate = min_rate,
                         .max_rate = max_rate,
                         .format = mapping.format});
    }
  }
  return configs;
}

// A device that cannot be opened or queried counts as having no input; each call opens the device.
bool Device::supports_input() const {
  auto configs = supported_input_configs();
  return configs.has_value() && !configs->empty();
}

std::expected<InputConfig, std::string> Device::default_input_config() const {
  auto space = capture_space(pcm_name_);
  if (!space) return std::unexpected(space.error());
  snd_pcm_t* pcm = space->pcm.get();
  snd_pcm_hw_params_t* params = space->params.get();

  const FormatMapping* chosen = nullptr;
  for (const auto& mapping : kFormatPreference) {
    // set_format narrows params, so the first format the device takes wins, and the channel count
    // and rate below are chosen within it.
    if (snd_pcm_hw_params_set_format(pcm, params, mapping.alsa) == 0) {
      chosen = &mapping;
      break;
    }
  }
  // Reached only when the device accepts none of the eight table formats.
  if (chosen == nullptr) {
    return std::unexpected(std::string(kBackendError) +
                           "the device offers no usable sample format");
  }
  // set_channels_near writes back the nearest count the device has; a mono-only device turns 2
  // into 1.
  unsigned channels = kPreferredChannels;
  int err = snd_pcm_hw_params_set_channels_near(pcm, params, &channels);
  if (err < 0) return std::unexpected(backend_error("cannot choose a channel count", err));
  unsigned rate = kPreferredRate;
  // Same for the rate: a device limited to 44100 Hz returns 44100 in place of 48000.
  err = snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr);
  if (err < 0) return std::unexpected(backend_error("cannot choose a sample rate", err));
  return InputConfig{.format = chosen->format,
                     .sample_rate = rate,
                     .channels = static_cast<std::uint16_t>(std::min(channels, 65535U))};
}

namespace detail {

// State shared by an InputStream and its worker thread, which holds a raw pointer to it; it stays
// valid for the worker because close joins the worker before destroying it.
struct StreamState {
  PcmPtr pcm;
  FileDescriptor wake;  // eventfd: written once to stop the worker
  std::size_t channels = 0;
  std::size_t frame_bytes = 0;
  std::size_t period_frames = 0;
  std::size_t buffer_frames = 0;
  SampleFormat format = SampleFormat::F32;
  std::vector<unsigned char> read_buffer;
  // wait_readable and build_input_stream both rely on the wake descriptor being the last entry.
  std::vector<pollfd> poll_fds;  // the device's descriptors, then the wake descriptor
  DataCallback on_data;
  ErrorCallback on_error;
  std::thread worker;
  bool playing = false;

  void run();
  bool wait_readable();
  bool sleep_unless_woken(int millis);
};

// True when the device has something to read, false when asked to stop.
bool StreamState::wait_readable() {
  // Every entry except the last belongs to the device.
  const std::size_t device_fds = poll_fds.size() - 1;
  bool reported = false;
  for (;;) {
    // Cleared before each poll so stale results from the previous round are not read.
    for (auto& fd : poll_fds) fd.revents = 0;
    // A timeout of -1 waits until the device or the wake descriptor is ready.
    const int ready = ::poll(poll_fds.data(), poll_fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Negating errno makes it match the negative ALSA codes backend_error takes; reported limits
      // this to one report per wait.
      if (!reported) on_error(backend_error("waiting for the device failed", -errno));
      reported = true;
      if (!sleep_unless_woken(kRetryAfterFailureMillis)) return false;
      continue;
    }
    // The eventfd is never read, so once close writes it every later poll returns at once and the
    // worker keeps leaving.
    if (poll_fds.back().revents != 0) return false;
    unsigned short events = 0;
    // The raw descriptor events are turned into the PCM's own events, which can differ from them
    // for plug devices.
    if (snd_pcm_poll_descriptors_revents(pcm.get(), poll_fds.data(),
                                         static_cast<unsigned>(device_fds), &events) < 0) {
      return true;  // let the read report what is wrong
    }
    // Anything else is a wake-up with nothing to read, so the loop polls again.
    if ((events & (POLLIN | POLLERR | POLLHUP)) != 0) return true;
  }
}

// Sleeps for `millis` unless the stream is being closed; false when it is.
bool StreamState::sleep_unless_woken(int millis) {
  // Polls only the wake descriptor, with the delay as its timeout.
  pollfd wake_fd{.fd = wake.get(), .events = POLLIN, .revents = 0};
  for (;;) {
    const int ready = ::poll(&wake_fd, 1, millis);
    if (ready < 0 && errno == EINTR) continue;
    // 0 means the delay passed with no wake, giving true; a wake or any other poll failure gives
    // false and ends the caller.
    return ready == 0;
  }
}

void StreamState::run() {
  // Set while a failure is being retried, so one outage is reported once, not every retry.
  bool failing = false;
  // Ends only when wait_readable reports that the stream is being closed.
  while (wait_readable()) {
    // Reads at most one period into read_buffer, which holds exactly period_frames frames; got is
    // the number of frames read.
    const snd_pcm_sframes_t got =
        snd_pcm_readi(pcm.get(), read_buffer.data(), static_cast<snd_pcm_uframes_t>(period_frames));
    // The device is non-blocking, so "nothing yet" is not an error; wait again.
    if (got == -EAGAIN) continue;
    if (got < 0) {
      const int err = static_cast<int>(got);
      // An over-run (or a resume after suspend) is recovered by preparing the device again;
      // the lost audio is a gap, not an error.
      int recovered = snd_pcm_recover(pcm.get(), err, 1);
      // A recovered device left prepared is started again, as play did the first time.
      if (recovered >= 0 && snd_pcm_state(pcm.get()) == SND_PCM_STATE_PREPARED) {
        recovered = snd_pcm_start(pcm.get());
      }
      // When recovery fails, the outage is reported once, the worker waits 100 ms (or leaves if
      // woken), then prepares and starts the device again before the next wait.
      if (recovered < 0) {
        if (!failing) on_error(backend_error(err));
        failing = true;
        if (!sleep_unless_woken(kRetryAfterFailureMillis)) break;
        if (snd_pcm_prepare(pcm.get()) >= 0) snd_pcm_start(pcm.get());
      }
      continue;
    }
    // A good read ends the outage, so a later failure is reported again.
    failing = false;
    // Every read reaches the callback, an empty one too: capture sends it on as an empty frame.
    on_data(InputBlock{.data = read_buffer.data(),
                       .sample_count = static_cast<std::size_t>(got) * channels,
                       .format = format});
  }
}

}  // namespace detail

InputStream::InputStream(std::unique_ptr<detail::StreamState> state) : state_(std::move(state)) {}
InputStream::InputStream(InputStream&&) noexcept = default;
// Closes this stream first, joining its worker, before taking the other's state.
InputStream& InputStream::operator=(InputStream&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}
InputStream::~InputStream() {
  close();
}

// Both getters read state_ directly, so they need a stream that still holds its state.
std::size_t InputStream::period_frames() const {
  return state_->period_frames;
}
std::size_t InputStream::buffer_frames() const {
  return state_->buffer_frames;
}

std::expected<void, std::string> InputStream::play() {
  // A second play while playing starts nothing and still succeeds.
  if (state_->playing) return {};
  int err = snd_pcm_start(state_->pcm.get());
  if (err < 0) return std::unexpected(backend_error("cannot start the device", err));
  state_->playing = true;
  // The worker gets a raw pointer; close joins it before state_ is destroyed.
  state_->worker = std::thread([state = state_.get()] {
    try {
      state->run();
    } catch (const std::exception& error) {
      state->on_error(std::string(kBackendError) + "the capture worker stopped: " + error.what());
    }
  });
  return {};
}

void InputStream::close() {
  // A moved-from stream has no state, so there is nothing to close.
  if (!state_) return;
  if (state_->worker.joinable()) {
    // An eventfd takes an 8-byte counter value, and any nonzero write makes it readable to the
    // worker's poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wake.get(), &one, sizeof one);
    state_->worker.join();
  }
  // The device goes before the callbacks, so nothing can call them once they are destroyed.
  state_->pcm.reset();
  // Destroys the callbacks, the wake descriptor and the buffer, after the device is gone.
  state_.reset();
}

std::expected<InputStream, std::string> Device::build_input_stream(const StreamParams& params,
                                                                   DataCallback on_data,
                                                                   ErrorCallback on_error) const {
  const auto format = alsa_format(params.format);
  if (!format) {
    return std::unexpected(std::string(kBackendError) + "sample format " +
                           std::string(short_name(params.format)) + " is not supported");
  }
  // Non-blocking, which is why run treats -EAGAIN as "try again".
  auto pcm = open_capture(pcm_name_, SND_PCM_NONBLOCK);
  if (!pcm) return std::unexpected(pcm.error());
  auto hw = new_hw_params();
  if (!hw) return std::unexpected(hw.error());
  snd_pcm_t* device = pcm->get();
  snd_pcm_hw_params_t* hwp = hw->get();

  // Built once here for the error texts below.
  const std::string channels_text = std::to_string(params.channels);
  const std::string rate_text = std::to_string(params.sample_rate);
  int err = snd_pcm_hw_params_any(device, hwp);
  if (err < 0) return std::unexpected(backend_error(err));
  // Interleaved read access, which snd_pcm_readi needs.
  err = snd_pcm_hw_params_set_access(device, hwp, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return std::unexpected(backend_error("interleaved access is not available", err));
  err = snd_pcm_hw_params_set_format(device, hwp, *format);
  if (err < 0) {
    return std::unexpected(backend_error(
        "sample format " + std::string(short_name(params.format)) + " is not available", err));
  }
  // Exact setters: a channel count or rate that the device lacks fails here, where
  // default_input_config would have moved to the nearest one.
  err = snd_pcm_hw_params_set_channels(device, hwp, params.channels);
  if (err < 0) {
    return std::unexpected(backend_error(channels_text + " channels are not available", err));
  }
  err = snd_pcm_hw_params_set_rate(device, hwp, params.sample_rate, 0);
  if (err < 0) {
    return std::unexpected(backend_error("a rate of " + rate_text + " Hz is not available", err));
  }

  if (params.buffer_frames) {
    // Near rather than exact: hardware often rounds buffer sizes to its own granularity, and
    // refusing a few frames' difference would make a fixed buffer unusable there.
    const snd_pcm_uframes_t requested = *params.buffer_frames;
    snd_pcm_uframes_t buffer = requested;
    err = snd_pcm_hw_params_set_buffer_size_near(device, hwp, &buffer);
    if (err < 0) {
      return std::unexpected(backend_error(
          "a buffer of " + std::to_string(requested) + " frames is not available", err));
    }
    // The period is a quarter of the requested buffer, at least one frame: 4096 gives 1024, and 2
    // gives 1.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(requested / 4, 1);
    err = snd_pcm_hw_params_set_period_size_near(device, hwp, &period, nullptr);
    if (err < 0) return std::unexpected(backend_error("cannot set the period size", err));
  } else {
    unsigned period_time = kDefaultPeriodMicros;
    err = snd_pcm_hw_params_set_period_time_near(device, hwp, &period_time, nullptr);
    if (err < 0) return std::unexpected(backend_error("cannot set the period time", err));
    unsigned buffer_time = kDefaultBufferMicros;
    err = snd_pcm_hw_params_set_buffer_time_near(device, hwp, &buffer_time, nullptr);
    if (err < 0) return std::unexpected(backend_error("cannot set the buffer time", err));
  }
  // Installs the configuration; the sizes granted may differ from those asked for.
  err = snd_pcm_hw_params(device, hwp);
  if (err < 0) return std::unexpected(backend_error("cannot apply the configuration", err));

  // The granted sizes are read back, because they, not the requested ones, size read_buffer and
  // are what the getters report.
  snd_pcm_uframes_t period_frames = 0;
  snd_pcm_uframes_t buffer_frames = 0;
  err = snd_pcm_hw_params_get_period_size(hwp, &period_frames, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_get_buffer_size(hwp, &buffer_frames);
  if (err < 0) return std::unexpected(backend_error(err));

  snd_pcm_sw_params_t* raw_sw = nullptr;
  err = snd_pcm_sw_params_malloc(&raw_sw);
  if (err < 0) return std::unexpected(backend_error(err));
  const SwParamsPtr sw(raw_sw);
  err = snd_pcm_sw_params_current(device, raw_sw);
  // With avail_min at one period, the device polls readable only once a full period is waiting, so
  // each wake-up normally reads a whole period.
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(device, raw_sw, period_frames);
  if (err >= 0) err = snd_pcm_sw_params(device, raw_sw);
  if (err < 0) return std::unexpected(backend_error("cannot apply the wake-up threshold", err));
  err = snd_pcm_prepare(device);
  if (err < 0) return std::unexpected(backend_error("cannot prepare the device", err));

  // Non-blocking so that close's write never waits; close-on-exec keeps it out of child processes.
  FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // eventfd returns -1 and sets errno on failure.
  if (wake.get() < 0) return std::unexpected(backend_error(-errno));
  const int count = snd_pcm_poll_descriptors_count(device);
  if (count < 0) return std::unexpected(backend_error(count));

  auto state = std::make_unique<detail::StreamState>();
  // One extra slot at the end for the wake descriptor.
  state->poll_fds.resize(static_cast<std::size_t>(count) + 1);
  err = snd_pcm_poll_descriptors(device, state->poll_fds.data(), static_cast<unsigned>(count));
  if (err < 0) return std::unexpected(backend_error(err));
  state->poll_fds.back() = pollfd{.fd = wake.get(), .events = POLLIN, .revents = 0};

  state->channels = params.channels;
  // Stereo F32 gives 8 bytes per frame, so a 1200-frame period needs a 9600-byte read buffer.
  state->frame_bytes = params.channels * bytes_per_sample(params.format);
  state->period_frames = period_frames;
  state->buffer_frames = buffer_frames;
  state->format = params.format;
  state->read_buffer.resize(period_frames * state->frame_bytes);
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  state->wake = std::move(wake);
  state->pcm = std::move(*pcm);
  return InputStream(std::move(state));
}

std::expected<std::vector<Device>, std::string> default_host_devices() {
  quiet_alsa();
  void** raw = nullptr;
  // -1 asks for hints from every card, and "pcm" limits them to PCM devices.
  const int err = snd_device_name_hint(-1, "pcm", &raw);
  if (err < 0) return std::unexpected(backend_error(err));
  const HintsPtr hints(raw);
  std::vector<Device> devices;
  // The hint array ends with a null entry.
  for (void** hint = raw; *hint != nullptr; ++hint) {
    // ALSA returns each hint as a malloc'd string, which CharPtr frees.
    const CharPtr name(snd_device_name_get_hint(*hint, "NAME"));
    if (!name) continue;
    // A device hinted as output only cannot capture; skipping it spares opening it.
    const CharPtr direction(snd_device_name_get_hint(*hint, "IOID"));
    // A hint with no IOID is kept, along with one marked "Input".
    if (direction && std::strcmp(direction.get(), "Output") == 0) continue;
    devices.emplace_back(name.get());
  }
  return devices;
}

}  // namespace brivex_core::audio::alsa
