// brivex-invoke: drives the command dispatcher on a real AppState without a window, for tests.
// One request per line on standard input, {"id": <number>, "cmd": "<name>", "args": {...}};
// one answer per line on standard output, {"id": <number>, "ok": <value>} or
// {"id": <number>, "error": "<text>"}. Async answers may come out of order. At the end of the
// input the recording, the stream and the capture are stopped, in that order, and it exits 0.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "brivex_core/state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/harness/thread_pools.hpp"
#include "commands/json_text.hpp"
#include "commands/stop_outputs.hpp"
#include "json/reader.hpp"

namespace {

using brivex_studio_lib::commands::Answer;
using brivex_studio_lib::commands::CallArguments;
using brivex_studio_lib::commands::CommandDispatcher;
using brivex_studio_lib::commands::FolderPicker;
using brivex_studio_lib::commands::ThreadTaskPools;

constexpr std::string_view kNotARequest =
    "expected a request {\"id\": <number>, \"cmd\": \"<name>\", \"args\": {...}}";
constexpr std::string_view kNullId = "null";

// There is no chooser without a window: every pick answers as if cancelled.
class NoFolderPicker final : public FolderPicker {
 public:
  void choose_folder(std::string /*title*/, Answer answer) override { answer(std::nullopt); }
};

// Answer lines come from the main thread and the pool threads; one lock keeps them whole.
// They go to a private copy of standard output, and standard output itself then points at
// standard error, so nothing else in the process (nor a child such as xdg-open, which inherits
// it) can write into the protocol.
class AnswerLines {
 public:
  AnswerLines() : out_(::fdopen(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), "w")) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  AnswerLines(const AnswerLines&) = delete;
  AnswerLines& operator=(const AnswerLines&) = delete;
  ~AnswerLines() { std::fclose(out_); }

  void write(std::string_view id, const Answer& answer) {
    std::string line = "{\"id\":";
    line += id;
    if (answer) {
      line += ",\"ok\":";
      line += *answer;
    } else {
      line += ",\"error\":";
      brivex_core::state::append_json_string(line, answer.error());
    }
    line += "}\n";
    const std::scoped_lock lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

struct Request {
  std::string id;  // the id's own text, echoed unchanged
  std::string command;
  std::string arguments;  // the args object's own text
};

std::expected<Request, std::string> read_request(std::string_view line) {
  auto node = brivex::json::parse_node(line, brivex::json::Origin::argument);
  if (!node) return std::unexpected(node.error());
  using Kind = brivex::json::Node::Kind;
  if (node->kind != Kind::object) return std::unexpected(std::string(kNotARequest));
  const auto* id = node->find("id");
  const auto* command = node->find("cmd");
  const auto* arguments = node->find("args");
  const bool numeric_id =
      id != nullptr && (id->kind == Kind::signed_integer || id->kind == Kind::unsigned_integer ||
                        id->kind == Kind::floating);
  if (!numeric_id || command == nullptr || command->kind != Kind::string ||
      (arguments != nullptr && arguments->kind != Kind::object)) {
    return std::unexpected(std::string(kNotARequest));
  }
  Request request;
  request.id = std::string(line.substr(id->begin, id->end - id->begin));
  request.command = command->string;
  request.arguments =
      arguments == nullptr
          ? std::string("{}")
          : std::string(line.substr(arguments->begin, arguments->end - arguments->begin));
  return request;
}

}  // namespace

int main() {
  // A write to a dropped Icecast connection must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  auto lines = std::make_shared<AnswerLines>();

  brivex_core::state::AppState state;
  auto pools = std::make_shared<ThreadTaskPools>(2);
  CommandDispatcher dispatcher(state, pools, std::make_shared<NoFolderPicker>());

  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = read_request(line);
    if (!request) {
      lines->write(kNullId, std::unexpected(request.error()));
      continue;
    }
    auto responder = [lines, id = request->id](const Answer& answer) { lines->write(id, answer); };
    brivex_studio_lib::commands::Responder responder_function = std::move(responder);
    if (!dispatcher.invoke_handler(request->command, CallArguments{request->arguments},
                                   std::move(responder_function))) {
      lines->write(request->id, std::unexpected("Command " + request->command + " not found"));
    }
  }

  // Answers still on their way are delivered first, then everything stops in sign-out order.
  pools->wait_idle();
  brivex_studio_lib::commands::stop_all_outputs(state);
  return 0;
}
