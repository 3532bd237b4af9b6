#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brivex_studio_lib::commands {

// The native folder chooser as `pick_folder` needs it. `answer` is called at most once, from
// any thread, with the chosen path's bytes or nothing when the operator cancelled. A chooser
// that ends without answering simply destroys `answer`.
class FolderPicker {
 public:
  using Answer = std::move_only_function<void(std::optional<std::string> path)>;
  virtual ~FolderPicker() = default;
  virtual void choose_folder(std::string title, Answer answer) = 0;
};

}  // namespace brivex_studio_lib::commands
