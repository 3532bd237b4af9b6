// An ALSA PCM plugin for tests: a capture device that only one opener can hold at a time, as a
// sound card's hw device is. It passes its slave's audio through unchanged and takes an
// exclusive lock on a file for as long as it is open; an open while another one holds the lock
// fails with EBUSY. Configured as
//
//   pcm_type.brivex_exclusive { lib "/path/to/this.so" }
//   pcm.NAME { type brivex_exclusive slave.pcm "SLAVE" lock "/path/to/lock-file" }

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

struct Exclusive {
  snd_pcm_extplug_t ext{};
  int lock_fd = -1;
};

snd_pcm_sframes_t pass_through(snd_pcm_extplug_t* ext, const snd_pcm_channel_area_t* dst_areas,
                               snd_pcm_uframes_t dst_offset,
                               const snd_pcm_channel_area_t* src_areas,
                               snd_pcm_uframes_t src_offset, snd_pcm_uframes_t size) {
  snd_pcm_areas_copy(dst_areas, dst_offset, src_areas, src_offset, ext->channels, size,
                     ext->format);
  return static_cast<snd_pcm_sframes_t>(size);
}

int release(snd_pcm_extplug_t* ext) {
  auto* exclusive = static_cast<Exclusive*>(ext->private_data);
  // Closing the descriptor lets the next opener in.
  if (exclusive->lock_fd >= 0) ::close(exclusive->lock_fd);
  delete exclusive;
  return 0;
}

const snd_pcm_extplug_callback_t kCallbacks = {
    .transfer = pass_through,
    .close = release,
    .hw_params = nullptr,
    .hw_free = nullptr,
    .dump = nullptr,
    .init = nullptr,
    .query_chmaps = nullptr,
    .get_chmap = nullptr,
    .set_chmap = nullptr,
};

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(brivex_exclusive) {
  snd_config_t* slave = nullptr;
  const char* lock_path = nullptr;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(entry, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
        std::strcmp(id, "hint") == 0) {
      continue;
    }
    if (std::strcmp(id, "slave") == 0) {
      slave = entry;
    } else if (std::strcmp(id, "lock") == 0) {
      if (snd_config_get_string(entry, &lock_path) < 0) return -EINVAL;
    } else {
      SNDERR("Unknown field %s", id);
      return -EINVAL;
    }
  }
  if (slave == nullptr || lock_path == nullptr) {
    SNDERR("slave and lock are required");
    return -EINVAL;
  }

  const int fd = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -errno;
  // Each open has its own open file description, so a second holder in the same process is
  // refused as well as one in another process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -EBUSY;
  }
  auto* exclusive = new (std::nothrow) Exclusive;
  if (exclusive == nullptr) {
    ::close(fd);
    return -ENOMEM;
  }
  exclusive->lock_fd = fd;
  exclusive->ext.version = SND_PCM_EXTPLUG_VERSION;
  exclusive->ext.name = "briVex exclusive test PCM";
  exclusive->ext.callback = &kCallbacks;
  exclusive->ext.private_data = exclusive;
  const int err = snd_pcm_extplug_create(&exclusive->ext, name, root, slave, stream, mode);
  if (err < 0) {
    ::close(fd);
    delete exclusive;
    return err;
  }
  *pcmp = exclusive->ext.pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(brivex_exclusive)
}
