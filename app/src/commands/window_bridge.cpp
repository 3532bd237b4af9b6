/*
 * Adapts the command dispatcher to the window shell. The shell's async pool, blocking pool and
 * folder chooser are wrapped in the dispatcher's interfaces. Each native call with a known command
 * name is handed to the dispatcher together with a responder. The responder turns the command's
 * answer into the reply's ok or fail.
 */
#include "commands/window_bridge.hpp"

#include <utility>

#include "commands/dispatcher.hpp"
#include "folder_chooser.hpp"
#include "task_pool.hpp"

namespace brivex_studio_lib::commands {

namespace {

class ShellPools final : public TaskPools {
 public:
  void spawn(std::move_only_function<void()> task) override {
    shell::async_pool().spawn(std::move(task));
  }
  void spawn_blocking(std::move_only_function<void()> job) override {
    shell::blocking_pool().spawn(std::move(job));
  }
};

class ShellFolderPicker final : public FolderPicker {
 public:
  void choose_folder(std::string title, Answer answer) override {
    shell::choose_folder(std::move(title), std::move(answer));
  }
};

class WindowCommands final : public shell::NativeCommands {
 public:
  explicit WindowCommands(brivex_core::state::AppState& state)
      : dispatcher_(state, std::make_shared<ShellPools>(), std::make_shared<ShellFolderPicker>()) {}

  bool invoke(shell::NativeCall& call, shell::Reply& reply) override {
    // An unknown name must leave the reply untouched for the shell's own answer.
    if (!CommandDispatcher::is_command(call.name)) return false;
    // The reply is moved into the responder, so the command can answer after invoke has returned.
    // mutable lets the lambda call ok or fail on the reply it owns.
    Responder responder = [reply = std::move(reply)](Answer answer) mutable {
      if (answer) {
        reply.ok(std::move(*answer));
      } else {
        reply.fail(std::move(answer.error()));
      }
    };
    // The dispatcher's boolean result is what this returns to the shell for a known command name.
    return dispatcher_.invoke_handler(call.name, CallArguments{call.args_json, call.bytes_payload},
                                      std::move(responder));
  }

 private:
  CommandDispatcher dispatcher_;
};

}  // namespace

std::shared_ptr<shell::NativeCommands> make_native_commands(brivex_core::state::AppState& state) {
  return std::make_shared<WindowCommands>(state);
}

}  // namespace brivex_studio_lib::commands
