/*
 * Encodes a text with qrcodegen and copies the symbol into a flat byte matrix, which stays empty
 * if the encoding throws.
 */
#include "link/QrMatrix.h"

#include <qrcodegen/qrcodegen.hpp>

#include <cstring>
#include <exception>

namespace zel {

QrMatrix makeQrMatrix(const std::string& text) {
  QrMatrix matrix;
  // The text ends at its first zero byte.
  const std::string bytes(text.c_str(), std::strlen(text.c_str()));
  if (bytes.empty()) return matrix;
  try {
    const auto segments = qrcodegen::QrSegment::makeSegments(bytes.c_str());
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, true);
    const int size = code.getSize();
    matrix.modules.assign(static_cast<size_t>(size) * static_cast<size_t>(size), 0);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Row by row: in a symbol 21 wide, x 3 and y 2 land at index 45.
        if (code.getModule(x, y)) matrix.modules[static_cast<size_t>(y * size + x)] = 1;
      }
    }
    matrix.size = size;
  } catch (const std::exception&) {
    // The library throws when the text fits no version. The reset also drops modules already
    // allocated, so size 0 goes with an empty vector.
    matrix = QrMatrix{};
  }
  return matrix;
}

}  // namespace zel
