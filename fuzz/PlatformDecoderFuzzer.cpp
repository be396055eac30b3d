// MP3, FLAC, M4A and Ogg bytes through the platform decoder: our FFmpeg I/O
// context reads them from a memory file, as it reads a track from disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("zel-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    zel::setDescriptorDecoder(zel::decodeDescriptorWithFfmpeg);
    const zel::DecodedAudio out = zel::decodeAudioDescriptor(fd, "fuzz");
    const bool whole =
        out.ok ? out.samples.size() == static_cast<size_t>(out.frames) * 2 && out.sampleRate > 0
               : !out.error.empty() && out.samples.empty();
    if (!whole) __builtin_trap();
  }
  close(fd);
  return 0;
}
