#pragma once

// A child process for the window tests: started with its own environment, its standard output
// read line by line with a time-out, and waited for with a time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace window_test {

struct ChildOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> set_env;
  std::vector<std::string> unset_env;
  bool close_stdout_and_stderr = false;
  bool capture_stderr = false;  // into the same pipe as standard output
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : options.unset_env) env.erase(name);
    for (const auto& [name, value] : options.set_env) env[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      if (options.close_stdout_and_stderr) {
        close(1);
        close(2);
      } else {
        dup2(out[1], 1);
        if (options.capture_stderr) dup2(out[1], 2);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output, or nothing when the time-out passes or the pipe closes.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads lines until one starts with `prefix`; returns it.
  std::optional<std::string> wait_for_line(const std::string& prefix,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = read_line(left);
      if (!line) return std::nullopt;
      seen_.push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
  }

  const std::vector<std::string>& seen() const { return seen_; }

  // The exit status (or 128 + signal), or nothing when it has not ended in time.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      const pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  // Everything left on standard output after the process ended.
  std::string drain() {
    std::string all;
    while (auto line = read_line(std::chrono::milliseconds(500))) all += *line + "\n";
    return all + buffer_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> seen_;
  std::optional<int> status_;
};

// A private folder for one test's HOME and XDG folders, removed at the end.
class PrivateHome {
 public:
  PrivateHome() {
    char pattern[] = "/tmp/brivex-window-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
    for (const char* sub : {"/config", "/cache", "/data"}) mkdir((path_ + sub).c_str(), 0700);
  }
  ~PrivateHome() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

  // Makes a script the desktop's default handler for web, mail and phone addresses; it
  // appends every address it is given to the file it returns, one per line.
  std::string install_url_handler() const {
    const std::string log = path_ + "/opened.txt";
    const std::string script = path_ + "/url-handler.sh";
    std::system(("mkdir -p '" + path_ + "/data/applications'").c_str());
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
    chmod(script.c_str(), 0755);
    write(path_ + "/data/applications/brivex-test-url-handler.desktop",
          "[Desktop Entry]\nType=Application\nName=URL handler\nNoDisplay=true\nExec=" + script +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
              "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel"}) {
      defaults += std::string("x-scheme-handler/") + scheme + "=brivex-test-url-handler.desktop\n";
    }
    write(path_ + "/config/mimeapps.list", defaults);
    return log;
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", path_},
            {"XDG_CONFIG_HOME", path_ + "/config"},
            {"XDG_CACHE_HOME", path_ + "/cache"},
            {"XDG_DATA_HOME", path_ + "/data"},
            {"XDG_RUNTIME_DIR", path_},
            // No accessibility bus runs under Xvfb; do not look for one.
            {"NO_AT_BRIDGE", "1"}};
  }

 private:
  static void write(const std::string& file, const std::string& text) {
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  }

  std::string path_;
};

}  // namespace window_test
