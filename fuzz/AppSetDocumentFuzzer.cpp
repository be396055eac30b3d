// The application's set document: any bytes give a document or a sentence; a
// document read writes its stored form, which reads back equal and writes the
// same bytes again, and the quick check finishes on it with at most 500 findings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZEL/set/MacSetCheck.h"
#include "ZEL/set/MacSetDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::MacSetDocument document;
  QString error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zel::MacSetDocument::readJson(text, document, &error)) {
    if (error.isEmpty()) __builtin_trap();
    return 0;
  }
  std::string written;
  if (!document.writeJson(written)) __builtin_trap();  // the reader takes finite numbers only
  zel::MacSetDocument again;
  if (!zel::MacSetDocument::readJson(written, again) || !(again == document)) __builtin_trap();
  std::string rewritten;
  if (!again.writeJson(rewritten) || rewritten != written) __builtin_trap();
  const auto findings = zel::MacSetCheck::finalize(zel::MacSetCheck::quickCheck(document, 4));
  if (findings.size() > zel::MacSetCheck::kMaxFinishedIssues) __builtin_trap();
  return 0;
}
