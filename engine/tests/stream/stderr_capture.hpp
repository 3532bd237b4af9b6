#pragma once

// Sends this process's standard error to a private file while alive, so a test can wait for the
// streamer's diagnostic lines; on destruction the text is copied back to the real stderr.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace brivex_test {

class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/brivex-stderr-XXXXXX";
    fd_ = ::mkstemp(path);
    path_ = path;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    const std::string captured = text();
    (void)!::write(STDERR_FILENO, captured.data(), captured.size());
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  [[nodiscard]] std::string text() const {
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    while (true) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    return out;
  }

  [[nodiscard]] std::size_t count(std::string_view needle) const {
    const std::string all = text();
    std::size_t found = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
      ++found;
    }
    return found;
  }

  // Until `needle` has appeared at least `times` times.
  [[nodiscard]] bool wait_for(std::string_view needle, std::chrono::milliseconds timeout,
                              std::size_t times = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(needle) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace brivex_test
