// Any bytes as the calibration cache's manifest: a manifest or nothing; one
// read writes a form that reads back equal.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "ZEL/video/VideoCalibrationMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Manifest = zel::VideoCalibrationMedia::Manifest;
  const auto manifest = Manifest::read(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!manifest) return 0;
  const auto again = Manifest::read(manifest->write());
  if (!again || !(*again == *manifest)) __builtin_trap();
  return 0;
}
