#include "brivex_core/stream/icecast.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "brivex_core/stream/encoder.hpp"
#include "brivex_core/stream/encoder_input.hpp"
#include "brivex_core/stream/source_protocol.hpp"
#include "name_resolution.hpp"
#include "tcp_socket.hpp"

namespace brivex_core::stream {

namespace detail {

struct StreamShared {
  std::atomic<bool> stop_flag{false};
  // Ends a back-off wait the moment stop() raises the flag.
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  std::atomic<std::uint8_t> status{static_cast<std::uint8_t>(StreamState::Idle)};
  std::atomic<std::uint32_t> attempts{0};
  std::mutex socket_mutex;
  std::optional<TcpSocket> socket;  // guarded by socket_mutex

  // Lets stop() give a healthy connection the moment it needs to send the flushed tail before
  // the shutdown cuts it.
  std::mutex finish_mutex;
  std::condition_variable finish_signal;
  bool finished = false;  // guarded by finish_mutex
  std::atomic<bool> panicked{false};
  // Wakes an idle send loop so stop is seen at once.
  std::optional<audio::BroadcastWaker> waker;
};

}  // namespace detail

namespace {

using detail::StreamShared;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kConnectTimeout{10};
constexpr seconds kRequestWriteTimeout{10};
constexpr seconds kReplyReadTimeout{5};
constexpr seconds kStreamWriteTimeout{30};
constexpr std::size_t kReplyBufferBytes = 512;
constexpr std::uint32_t kInitialBackoffSeconds = 2;
constexpr std::uint32_t kBackoffDoublingLimitSeconds = 15;
constexpr milliseconds kBackoffSlice{200};
// Frames and stop() wake the send loop, so this only bounds an idle wait; a short one costs
// wake-ups for nothing.
constexpr std::chrono::microseconds kPollWait{100000};
// How long stop() lets the thread finish by itself (flush and tail) before cutting the socket.
constexpr milliseconds kStopGrace{150};

// One line per write call so lines from different threads never interleave.
void diagnose(const std::string& text) {
  const std::string line = "Icecast: " + text + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t rc = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (rc <= 0) return;
    written += static_cast<std::size_t>(rc);
  }
}

void set_status(StreamShared& shared, StreamState state) {
  shared.status.store(static_cast<std::uint8_t>(state));
}

void fill_socket_slot(StreamShared& shared, const TcpSocket& connection) {
  auto copy = connection.duplicate();
  const std::scoped_lock lock(shared.socket_mutex);
  if (copy) {
    shared.socket = std::move(*copy);
  } else {
    shared.socket.reset();
  }
}

void empty_socket_slot(StreamShared& shared) {
  const std::scoped_lock lock(shared.socket_mutex);
  shared.socket.reset();
}

// The first line of the reply, and whatever came with it in the same reads: reads until a line
// feed or kReplyBufferBytes have arrived, the peer closes, or the time-out passes. A status line
// split across segments is judged whole; bytes that arrived before a time-out are judged too.
std::expected<std::string, std::string> read_reply(TcpSocket& socket,
                                                   const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyReadTimeout;
  std::array<char, kReplyBufferBytes> buffer{};
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = socket.read_some_before(std::span(buffer).subspan(filled), deadline, stop);
    if (!got) {
      if (filled == 0 || stop.load()) return std::unexpected(std::move(got.error()));
      break;
    }
    if (*got == 0) break;
    const std::span<const char> fresh(buffer.data() + filled, *got);
    filled += *got;
    if (std::ranges::find(fresh, '\n') != fresh.end()) break;
  }
  return decode_utf8_lossy({buffer.data(), filled});
}

std::expected<TcpSocket, std::string> connect_source(const StreamConfig& config,
                                                     const std::atomic<bool>& stop) {
  // Control characters in the request line would let the mount inject headers.
  if (auto invalid = invalid_mount_text(config.mount)) return std::unexpected(std::move(*invalid));

  const std::string port = std::to_string(config.port);
  const std::string address_text = config.host + ":" + port;
  auto addresses = resolve_stream_address(config.host, port, stop);
  if (!addresses) return std::unexpected("Resolve " + address_text + ": " + addresses.error());
  if (!*addresses) return std::unexpected("No address found for " + address_text);

  auto connected =
      TcpSocket::connect_any(**addresses, std::chrono::steady_clock::now() + kConnectTimeout, stop);
  if (!connected) {
    return std::unexpected("TCP connect to " + address_text + ": " + connected.error());
  }
  TcpSocket socket = std::move(*connected);
  const std::string request = build_source_request(config);
  const auto* request_bytes = reinterpret_cast<const std::uint8_t*>(request.data());
  if (auto rc =
          socket.write_all_before({request_bytes, request.size()},
                                  std::chrono::steady_clock::now() + kRequestWriteTimeout, stop);
      !rc) {
    return std::unexpected("Send SOURCE request: " + rc.error());
  }
  auto reply = read_reply(socket, stop);
  if (!reply) return std::unexpected("Read response: " + reply.error());
  if (!is_accepted_reply(*reply)) return std::unexpected("Icecast rejected: " + *reply);

  // The client never reads again; the long write time-out only catches a stalled server.
  (void)socket.set_read_timeout(seconds{0});
  (void)socket.set_write_timeout(kStreamWriteTimeout);
  return socket;
}

void wait_backoff(const StreamShared& shared, std::uint32_t backoff_seconds,
                  const BackoffSleeper& sleep) {
  milliseconds remaining = seconds{backoff_seconds};
  while (remaining.count() > 0) {
    if (shared.stop_flag.load()) return;
    const milliseconds slice = std::min(remaining, kBackoffSlice);
    sleep(slice);
    remaining -= slice;
  }
}

enum class SendOutcome : std::uint8_t { ThreadEnds, WriteFailed };

std::span<const std::uint8_t> as_bytes(const std::vector<std::uint8_t>& bytes) {
  return {bytes.data(), bytes.size()};
}

SendOutcome send_loop(StreamShared& shared, audio::BroadcastReceiver& receiver,
                      const audio::AtomicGain& gain, TcpSocket& connection, Mp3Encoder& encoder) {
  using Kind = audio::PollResult::Kind;
  EncoderInput input;
  while (true) {
    if (shared.stop_flag.load()) {
      if (auto tail = encoder.flush(); tail && !tail->empty()) {
        (void)connection.write_all(as_bytes(*tail));
      }
      return SendOutcome::ThreadEnds;
    }
    auto polled = receiver.poll_wait(kPollWait, shared.stop_flag);
    switch (polled.kind) {
      case Kind::Frame: {
        const float frame_gain = gain.get();
        const std::span<const float> samples(polled.frame.data(), polled.frame.size());
        auto encoded = encoder.encode(input.prepare(samples, frame_gain));
        if (!encoded) {
          diagnose("encode error: " + encoded.error());
          break;
        }
        if (encoded->empty()) break;
        if (auto written = connection.write_all(as_bytes(*encoded)); !written) {
          diagnose("write failed: " + written.error());
          set_status(shared, StreamState::Reconnecting);
          empty_socket_slot(shared);
          return SendOutcome::WriteFailed;
        }
        break;
      }
      case Kind::Empty:
        break;
      case Kind::Lagged:
        diagnose("lagged, dropped " + std::to_string(polled.skipped) + " frames");
        break;
      case Kind::Closed:
        diagnose("broadcast channel closed");
        set_status(shared, StreamState::Idle);
        return SendOutcome::ThreadEnds;
    }
  }
}

void stream_loop(StreamShared& shared, audio::BroadcastReceiver& receiver,
                 const StreamConfig& config, const audio::AtomicGain& gain,
                 const BackoffSleeper& sleep) {
  std::uint32_t backoff = kInitialBackoffSeconds;
  while (!shared.stop_flag.load()) {
    const std::uint32_t attempt = shared.attempts.fetch_add(1) + 1;
    if (attempt > 1) set_status(shared, StreamState::Reconnecting);
    diagnose("connecting (attempt " + std::to_string(attempt) + ")...");

    auto connected = connect_source(config, shared.stop_flag);
    if (!connected) {
      // A stop ends the handshake wherever it is; that is no failure to report.
      if (shared.stop_flag.load()) return;
      diagnose("connection failed: " + connected.error());
      wait_backoff(shared, backoff, sleep);
      backoff = 2 * std::min(backoff, kBackoffDoublingLimitSeconds);
      continue;
    }
    TcpSocket connection = std::move(*connected);
    diagnose("connected");
    set_status(shared, StreamState::Connected);
    shared.attempts.store(0);
    fill_socket_slot(shared, connection);

    auto encoder = Mp3Encoder::create(config.sample_rate, config.channels, config.bitrate);
    if (!encoder) {
      diagnose("encoder init failed: " + encoder.error());
      set_status(shared, StreamState::Failed);
      return;
    }
    if (send_loop(shared, receiver, gain, connection, *encoder) == SendOutcome::ThreadEnds) {
      return;
    }
    backoff = kInitialBackoffSeconds;
  }
}

void run_stream_thread(const std::shared_ptr<StreamShared>& shared,
                       audio::BroadcastReceiver receiver, const StreamConfig& config,
                       const std::shared_ptr<audio::AtomicGain>& gain,
                       const BackoffSleeper& sleep) {
  try {
    stream_loop(*shared, receiver, config, *gain, sleep);
  } catch (...) {
    // Nothing may cross the thread boundary; stop() reports it instead.
    shared->panicked.store(true);
  }
  const std::scoped_lock lock(shared->finish_mutex);
  shared->finished = true;
  shared->finish_signal.notify_all();
}

}  // namespace

StreamHandle::StreamHandle(std::shared_ptr<detail::StreamShared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

StreamHandle::StreamHandle(StreamHandle&& other) noexcept = default;

StreamHandle& StreamHandle::operator=(StreamHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

StreamHandle::~StreamHandle() {
  if (thread_.joinable()) thread_.detach();
}

std::expected<void, std::string> StreamHandle::stop() && {
  if (!shared_) return {};
  {
    const std::scoped_lock lock(shared_->stop_mutex);
    shared_->stop_flag.store(true);
  }
  shared_->stop_signal.notify_all();
  if (shared_->waker) shared_->waker->wake();
  {
    // A connected thread sees the flag within one poll and sends the flushed tail itself; only
    // a thread stuck in a write needs the shutdown to let go.
    std::unique_lock lock(shared_->finish_mutex);
    shared_->finish_signal.wait_for(lock, kStopGrace, [&] { return shared_->finished; });
  }
  {
    const std::scoped_lock lock(shared_->socket_mutex);
    if (shared_->socket) shared_->socket->shutdown_both();
  }
  if (thread_.joinable()) thread_.join();
  const bool panicked = shared_->panicked.load();
  shared_.reset();
  if (panicked) return std::unexpected(std::string("Stream thread panicked"));
  return {};
}

StreamState StreamHandle::status() const {
  return static_cast<StreamState>(shared_->status.load());
}

std::uint32_t StreamHandle::attempts() const {
  return shared_->attempts.load();
}

StreamStatus StreamHandle::status_snapshot() const {
  const StreamState state = status();
  return StreamStatus{.connected = state == StreamState::Connected,
                      .reconnecting = state == StreamState::Reconnecting,
                      .failed = state == StreamState::Failed,
                      .attempt = attempts()};
}

StreamHandle start_stream(audio::BroadcastReceiver receiver, StreamConfig config,
                          std::shared_ptr<audio::AtomicGain> gain,
                          BackoffSleeper sleeper) noexcept {
  auto shared = std::make_shared<StreamShared>();
  if (!sleeper) {
    sleeper = [&stopping = *shared](milliseconds slice) {
      std::unique_lock lock(stopping.stop_mutex);
      stopping.stop_signal.wait_for(lock, slice, [&] { return stopping.stop_flag.load(); });
    };
  }
  shared->waker = receiver.waker();
  std::thread thread([shared, receiver = std::move(receiver), config = std::move(config),
                      gain = std::move(gain), sleeper = std::move(sleeper)]() mutable {
    run_stream_thread(shared, std::move(receiver), config, gain, sleeper);
  });
  return StreamHandle(std::move(shared), std::move(thread));
}

}  // namespace brivex_core::stream
