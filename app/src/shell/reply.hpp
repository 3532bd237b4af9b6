#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brivex_studio_lib::shell {

// The one answer to one page call. Move-only; answer it once, from any thread, with a JSON value
// text (`ok`) or an error text (`fail`); the answer is posted to the GTK main thread and reaches
// the page there. A second answer is ignored. A Reply destroyed unanswered fails the call with
// "Command {} ended without an answer", so no page promise is left hanging.
class Reply {
 public:
  // `deliver` runs on the GTK main thread with (succeeded, JSON value text or error text).
  using Deliver = std::move_only_function<void(bool succeeded, std::string text)>;

  Reply(std::string command, Deliver deliver);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // `json_value` must be one complete JSON value in compact form ("null", "\"text\"", "{...}").
  void ok(std::string json_value);
  void fail(std::string error_text);

  const std::string& command() const { return command_; }
  bool answered() const { return !deliver_; }

 private:
  void send(bool succeeded, std::string text);

  std::string command_;
  Deliver deliver_;
};

// A JSON string literal for `text` (quotes and escapes added), for answers built by hand.
std::string json_quote(std::string_view text);

}  // namespace brivex_studio_lib::shell
