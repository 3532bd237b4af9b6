/*
 * Implements the one-shot answer: a non-null deliver_ marks a Reply as unanswered, and send clears
 * it before delivering, so any later ok or fail is dropped. Delivery runs at once on the main
 * thread, else it is posted there with dispatch.
 */
#include "reply.hpp"

#include <cstdio>
#include <utility>

#include "brivex_core/state/json_text.hpp"
#include "main_thread.hpp"

namespace brivex_studio_lib::shell {

Reply::Reply(std::string command, Deliver deliver)
    : command_(std::move(command)), deliver_(std::move(deliver)) {}

Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), deliver_(std::exchange(other.deliver_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // A Reply overwritten while still unanswered first fails its own call, as the destructor does.
    if (deliver_) send(false, "Command " + command_ + " ended without an answer");
    command_ = std::move(other.command_);
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (deliver_) send(false, "Command " + command_ + " ended without an answer");
}

void Reply::ok(std::string json_value) { send(true, std::move(json_value)); }

void Reply::fail(std::string error_text) { send(false, std::move(error_text)); }

void Reply::send(bool succeeded, std::string text) {
  if (!deliver_) return;
  // Cleared before the call, so the reply counts as answered even while deliver runs.
  auto deliver = std::exchange(deliver_, nullptr);
  if (on_main_thread()) {
    deliver(succeeded, std::move(text));
    return;
  }
  dispatch([deliver = std::move(deliver), succeeded, text = std::move(text)]() mutable {
    deliver(succeeded, std::move(text));
  });
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  brivex_core::state::append_json_string(out, text);
  return out;
}

}  // namespace brivex_studio_lib::shell
