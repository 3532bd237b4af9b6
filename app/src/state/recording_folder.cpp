/*
 * Chooses the default folder for recordings: the XDG music folder, else the home folder, each
 * joined with the recording folder name, else a fixed path under /tmp.
 */
#include "state/recording_folder.hpp"

#include <glib.h>

#include "state/config_dir.hpp"

namespace brivex::state::session {

std::string recording_folder_from(const std::optional<std::filesystem::path>& music,
                                  const std::optional<std::filesystem::path>& home) {
  if (music) return path_text(*music / kRecordingFolderName);
  if (home) return path_text(*home / kRecordingFolderName);
  return kFallbackRecordingFolder;
}

std::string default_recording_folder() {
  // GLib caches the user directories; reload so that an edited user-dirs file counts.
  g_reload_user_special_dirs_cache();
  std::optional<std::filesystem::path> music;
  // An unset or empty music folder counts as unknown, so the home folder is used.
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
      folder != nullptr && *folder != '\0') {
    music = folder;
  }
  return recording_folder_from(music, home_folder());
}

}  // namespace brivex::state::session
