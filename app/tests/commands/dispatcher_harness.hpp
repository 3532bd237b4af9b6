#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "commands/harness/thread_pools.hpp"

namespace brivex_studio_lib::commands::testing {

// A picker that answers what it was told to, or drops the answer to play a dialog that ended
// without one. It notes the title it was asked for.
class ScriptedPicker final : public FolderPicker {
 public:
  enum class Mode { Cancel, Choose, Drop };

  void script(Mode mode, std::string path) {
    const std::scoped_lock lock(mutex_);
    mode_ = mode;
    path_ = std::move(path);
  }
  std::string last_title() {
    const std::scoped_lock lock(mutex_);
    return last_title_;
  }

  // Runs on a pool thread, as the window's chooser answers from a thread of its own.
  void choose_folder(std::string title, Answer answer) override {
    std::unique_lock lock(mutex_);
    last_title_ = std::move(title);
    const Mode mode = mode_;
    const std::string path = path_;
    lock.unlock();
    if (mode == Mode::Choose) {
      answer(path);
    } else if (mode == Mode::Cancel) {
      answer(std::nullopt);
    }
  }

 private:
  std::mutex mutex_;
  Mode mode_ = Mode::Cancel;
  std::string path_;
  std::string last_title_;
};

// One dispatcher on a real AppState, called the way the window calls it, with the async answers
// awaited.
struct DispatcherUnderTest {
  brivex_core::state::AppState state;
  std::shared_ptr<ThreadTaskPools> pools = std::make_shared<ThreadTaskPools>(2);
  std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();
  CommandDispatcher dispatcher{state, pools, picker};

  ~DispatcherUnderTest() { pools->wait_idle(); }

  // nullopt when the dispatcher did not know the name.
  std::optional<Answer> call(std::string_view name, std::string_view args = "{}",
                             bool bytes_payload = false) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    Responder responder = [promise](Answer answer) { promise->set_value(std::move(answer)); };
    if (!dispatcher.invoke_handler(name, CallArguments{args, bytes_payload},
                                   std::move(responder))) {
      return std::nullopt;
    }
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return Answer(std::unexpected("no answer within 30 s"));
    }
    return answered.get();
  }
};

// "ok:<json>" or "error:<text>" or "not found", so a table can hold the expected answer.
inline std::string describe(const std::optional<Answer>& answer) {
  if (!answer) return "not found";
  return *answer ? "ok:" + **answer : "error:" + answer->error();
}

}  // namespace brivex_studio_lib::commands::testing
