#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brivex_core/state/app_state.hpp"
#include "commands/folder_picker.hpp"
#include "commands/task_pools.hpp"

namespace brivex_studio_lib::commands {

// One answer to a call: the handler's value as compact JSON text, or the operator-facing
// error text.
using Answer = std::expected<std::string, std::string>;

// Answers one call; called exactly once, from the calling thread or a pool thread.
using Responder = std::move_only_function<void(Answer answer)>;

// The argument object of a call as the page sent it.
struct CallArguments {
  std::string_view json = "{}";  // the JSON text of the argument object
  bool bytes_payload = false;    // the call carried raw bytes instead of an object
};

// Maps the page's command names to their handlers. Sync commands run on the calling thread,
// which must be the one thread that delivers calls (the GUI main thread); the three async ones
// run on `pools`. The dispatcher, the state and the pools must outlive every task it spawned.
class CommandDispatcher {
 public:
  CommandDispatcher(brivex_core::state::AppState& state, std::shared_ptr<TaskPools> pools,
                    std::shared_ptr<FolderPicker> picker);

  // False for a name outside the table, leaving `responder` untouched so the caller can answer
  // "Command {} not found". True otherwise: `responder` has been, or will be, called once.
  bool invoke_handler(std::string_view name, CallArguments arguments, Responder&& responder);

  [[nodiscard]] static bool is_command(std::string_view name);

 private:
  Answer run_sync(std::string_view name, CallArguments arguments);

  brivex_core::state::AppState& state_;
  std::shared_ptr<TaskPools> pools_;
  std::shared_ptr<FolderPicker> picker_;
};

// What the window calls at start-up to get its dispatcher.
[[nodiscard]] std::unique_ptr<CommandDispatcher> make_command_dispatcher(
    brivex_core::state::AppState& state, std::shared_ptr<TaskPools> pools,
    std::shared_ptr<FolderPicker> picker);

}  // namespace brivex_studio_lib::commands
