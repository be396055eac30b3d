// ANLZ analysis files, read every way the loader and the track share do:
// whole image, descriptor, streamed walk and copy without waveforms.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/rekordbox/AnlzAnalysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::parseAnlz(data, size);
  const int fd = memfd_create("anlz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
    zel::readAnlzStreamed(fd);
    zel::readAnlzDescriptor(fd, true);
    std::vector<uint8_t> copy;
    if (zel::copyAnlzWithoutWaveforms(fd, copy)) {
      const zel::AnlzAnalysis copied = zel::parseAnlz(copy.data(), copy.size());
      if (!copied.waveform.empty()) __builtin_trap();
    }
  }
  close(fd);
  return 0;
}
