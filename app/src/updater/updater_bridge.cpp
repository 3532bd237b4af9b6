/*
 * Adapts the two updater commands to JSON text in and out. invoke checks the argument text and
 * then, under one mutex, dispatches to run_check or run_download_and_install. offered_ carries the
 * last check's result between calls, so an install uses the update the page was shown.
 */
#include "updater/updater_bridge.hpp"

#include <nlohmann/json.hpp>

namespace brivex_studio_lib::updater {
namespace {

// Full names as invoke receives them; matching is on the whole string.
constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";

nlohmann::json optional_text(const std::optional<std::string>& text) {
  // A missing text becomes JSON null, not an empty string.
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

UpdaterBridge::UpdaterBridge(UpdaterSettings settings, UpdaterOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {}

bool UpdaterBridge::handles(std::string_view command) {
  return command == kCheck || command == kDownloadAndInstall;
}

std::expected<std::string, std::string> UpdaterBridge::invoke(std::string_view command,
                                                              std::string_view arguments_json) {
  // The commands take no options; the argument object is only checked to be one.
  if (!arguments_json.empty()) {
    auto arguments = nlohmann::json::parse(arguments_json, nullptr, false);
    // Empty text and JSON null both count as no arguments; arrays, strings and numbers are
    // rejected.
    if (arguments.is_discarded() || !(arguments.is_object() || arguments.is_null())) {
      return std::unexpected("invalid arguments for " + std::string(command) + ": expected a JSON object");
    }
  }
  // The shell calls this from a C callback, so nothing may be thrown past here.
  try {
    // Held across the network calls and the install, so a second command waits instead of
    // overlapping; it also guards offered_.
    std::lock_guard lock(mutex_);
    if (command == kCheck) {
      return run_check();
    }
    if (command == kDownloadAndInstall) {
      return run_download_and_install();
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(command) + " failed: " + error.what());
  }
  return std::unexpected("unknown updater command " + std::string(command));
}

std::expected<std::string, std::string> UpdaterBridge::run_check() {
  auto found = check(settings_, options_);
  if (!found) {
    return std::unexpected(found.error());
  }
  // An up-to-date result clears any earlier offer, while a failed check returns earlier and leaves
  // offered_ as it was.
  offered_ = *found;
  if (!offered_) {
    return std::string("null");
  }
  // Only these four fields reach the page; the url, signature and target stay in offered_.
  nlohmann::json answer{{"version", offered_->version},
                        {"currentVersion", offered_->current_version},
                        {"date", optional_text(offered_->date)},
                        {"body", optional_text(offered_->body)}};
  return answer.dump();
}

std::expected<std::string, std::string> UpdaterBridge::run_download_and_install() {
  if (!offered_) {
    auto found = check(settings_, options_);
    if (!found) {
      return std::unexpected(found.error());
    }
    // With no prior offer and no newer release, this is an error rather than null.
    if (!*found) {
      return std::unexpected("no newer release is available");
    }
    offered_ = *found;
  }
  if (auto installed = download_and_install(settings_, options_, *offered_); !installed) {
    return std::unexpected(installed.error());
  }
  // Cleared only on success, so a failed install keeps the offer and a retry reuses it without
  // checking again.
  offered_.reset();
  return std::string("null");
}

}  // namespace brivex_studio_lib::updater
