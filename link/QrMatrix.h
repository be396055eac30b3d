#pragma once

// The module matrix of a QR Code symbol for a text (a pairing link): one byte
// per module, row by row from the top, 1 dark and 0 light, without the quiet
// zone. The application's Link panel draws it.

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct QrMatrix {
  int32_t size = 0;  // modules per side, 21..177; 0 when there is no symbol
  std::vector<uint8_t> modules;
};

// Level medium, versions 1..40, automatic mask, level boosted when it fits.
// Size 0 for an empty text or one too long for any symbol.
QrMatrix makeQrMatrix(const std::string& text);

}  // namespace zel
