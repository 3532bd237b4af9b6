/*
 * Runs updater bridge commands off the calling thread: invoke restores the full command name,
 * queues the bridge call on the shell's blocking pool, and hands the answer or error text to the
 * reply.
 */
#include "updater_facility.hpp"

#include <utility>

#include "task_pool.hpp"

namespace brivex_studio_lib::updater {

UpdaterFacility::UpdaterFacility(UpdaterSettings settings, UpdaterOptions options)
    : bridge_(std::make_shared<UpdaterBridge>(std::move(settings), std::move(options))) {}

void UpdaterFacility::invoke(std::string_view command, std::string args_json, shell::Reply reply) {
  // The lambda holds its own copy of the shared pointer, so the bridge stays alive while the task
  // waits or runs.
  shell::blocking_pool().spawn([bridge = bridge_, name = "plugin:updater|" + std::string(command),
                                args = std::move(args_json), reply = std::move(reply)]() mutable {
    auto answer = bridge->invoke(name, args);
    if (answer) {
      reply.ok(std::move(*answer));
    } else {
      reply.fail(std::move(answer.error()));
    }
  });
}

}  // namespace brivex_studio_lib::updater
