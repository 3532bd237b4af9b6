/*
 * Starts the application in two steps. The manifest is built from the embedded assets on a joined
 * worker thread whose stack size is set explicitly. The window shell then runs with that manifest
 * on the calling thread. A failure of either step writes one line to standard error and ends the
 * process with status 101 through exit_now.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "process_control.hpp"

namespace brivex_studio_lib {

namespace {

constexpr std::size_t kManifestStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailureStatus = 101;

struct ManifestJob {
  const shell::EmbeddedAssetTable* assets;
  std::optional<shell::AppManifest> manifest;
};

void* build_manifest(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  // Any exception leaves job.manifest empty, which run reports as a failed start after the join.
  try {
    job->manifest = shell::build_app_manifest(*job->assets);
  } catch (...) {
    job->manifest.reset();
  }
  return nullptr;
}

}  // namespace

void run(shell::ShellSetup setup) {
  ManifestJob job{&shell::EmbeddedAssetTable::embedded(), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kManifestStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &build_manifest, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "failed to spawn the manifest thread: unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(created), created);
    shell::exit_now(kStartFailureStatus);
  }
  // Waits for the worker, so its write to job is complete before job is read here.
  pthread_join(thread, nullptr);
  if (!job.manifest) {
    std::fputs("error while running briVex: building the generated application context failed during creation\n",
               stderr);
    shell::exit_now(kStartFailureStatus);
  }
  // The manifest is read-only from here on and lives as long as the process.
  static const shell::AppManifest manifest = *job.manifest;
  shell::run_window_shell(manifest, std::move(setup));
}

}  // namespace brivex_studio_lib
