/*
 * Spawns the program at BRIVEX_INVOKE_PATH with its stdin and stdout on pipes and a merged
 * environment, then starts a reader thread over its output. Requests go out through send or
 * send_line; the reader splits output into lines and store files each parsed answer into a map
 * keyed by id, waking waiters through a condition variable. wait blocks on that map under the same
 * mutex, and call is send followed by wait. finish closes the child's input and reaps it, and the
 * destructor kills a child still running before joining the reader, which ends once the output
 * pipe reaches end of file.
 */
#pragma once

// Drives a brivex-invoke child process the way the page drives the window: one request line per
// call, answers matched by id (async ones may come out of order).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brivex_test {

struct InvokeAnswer {
  bool ok = false;
  nlohmann::json value;  // the answer's value when ok
  std::string error;     // the error text otherwise

  // "ok:<compact json>" or "error:<text>", for comparing with expectations in one line.
  [[nodiscard]] std::string text() const { return ok ? "ok:" + value.dump() : "error:" + error; }
};

class InvokeClient {
 public:
  // `environment` entries of the form NAME=value replace or add to the test's own environment.
  explicit InvokeClient(const std::vector<std::string>& environment = {}) {
    int to_child[2];
    int from_child[2];
    // O_CLOEXEC keeps every raw pipe end out of the child; only the dup2 copies on fds 0 and 1
    // survive, so the child sees end of file once the parent closes its input.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // An inherited variable is dropped when any change has its name. {"PATH=/x"} replaces PATH,
    // while a change without '=' such as "FOO" only removes FOO.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable(*entry);
      const std::string name = variable.substr(0, variable.find('='));
      bool replaced = false;
      for (const auto& change : environment) replaced |= change.substr(0, change.find('=')) == name;
      if (!replaced) variables.push_back(variable);
    }
    for (const auto& change : environment) {
      if (change.find('=') != std::string::npos) variables.push_back(change);
    }
    // envp points into the strings of `variables`, so that vector must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = BRIVEX_INVOKE_PATH;
    char* argv[] = {program.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    input_ = to_child[1];
    output_ = from_child[0];
    reader_ = std::thread([this] { read_answers(); });
  }

  InvokeClient(const InvokeClient&) = delete;
  InvokeClient& operator=(const InvokeClient&) = delete;

  ~InvokeClient() {
    // finish sets pid_ to -1, so the kill below only hits a child that was never finished.
    if (input_ >= 0) finish();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The join follows the kill and reap, so the reader's read can return end of file instead of
    // blocking.
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) ::close(output_);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Sends a request and returns its id without waiting.
  std::int64_t send(const std::string& command,
                    const nlohmann::json& args = nlohmann::json::object()) {
    // Ids start at 1, so the 0 given to raw send_line calls never collides with one.
    const std::int64_t id = next_id_++;
    return send_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump(), id);
  }

  std::int64_t send_line(const std::string& line, std::int64_t id) {
    const std::string with_newline = line + "\n";
    std::size_t written = 0;
    // Loops over partial writes; a failed or zero write throws.
    while (written < with_newline.size()) {
      const ssize_t n =
          ::write(input_, with_newline.data() + written, with_newline.size() - written);
      if (n <= 0) throw std::runtime_error("harness input closed");
      written += static_cast<std::size_t>(n);
    }
    return id;
  }

  // The answer to `id`, or an error answer "timeout" at the deadline.
  InvokeAnswer wait(std::int64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate also catches an answer stored before waiting began. The answer is erased, so a
    // second wait on the same id times out.
    if (!arrived_.wait_for(lock, timeout, [&] { return answers_.contains(id); })) {
      return InvokeAnswer{false, nullptr, "timeout"};
    }
    auto answer = answers_.at(id);
    answers_.erase(id);
    return answer;
  }

  InvokeAnswer call(const std::string& command,
                    const nlohmann::json& args = nlohmann::json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait(send(command, args), timeout);
  }

  // Lines answered with "id": null, in order.
  std::vector<std::string> rejected() {
    const std::scoped_lock lock(mutex_);
    return rejected_;
  }

  // Closes the input and waits for the exit status (the harness stops everything first).
  int finish() {
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void read_answers() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      // Bytes after the last newline stay pending and are dropped at end of file.
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end = 0;
      while ((end = pending.find('\n')) != std::string::npos) {
        store(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  void store(const std::string& line) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    const std::scoped_lock lock(mutex_);
    // Lines that are not JSON or lack an id are kept with an "unparsable: " prefix.
    if (parsed.is_discarded() || !parsed.contains("id")) {
      rejected_.push_back("unparsable: " + line);
    } else if (parsed["id"].is_null()) {
      rejected_.push_back(line);
    } else {
      InvokeAnswer answer;
      // Any "ok" member, even a null one, makes a success.
      answer.ok = parsed.contains("ok");
      if (answer.ok) {
        answer.value = parsed["ok"];
      } else {
        answer.error = parsed["error"].get<std::string>();
      }
      // A later answer with the same id replaces the earlier one.
      answers_[parsed["id"].get<std::int64_t>()] = std::move(answer);
    }
    // notify_all wakes every waiter, since each may wait on a different id.
    arrived_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::int64_t next_id_ = 1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::int64_t, InvokeAnswer> answers_;
  std::vector<std::string> rejected_;
};

}  // namespace brivex_test
