// The application's set document: any bytes give a document or a sentence; a
// document read writes its stored form, which reads back equal and writes the
// same bytes again, and the quick check finishes on it with at most 500 findings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZEL/set/SetCheck.h"
#include "ZEL/set/SetDocumentModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::SetDocumentModel document;
  QString error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zel::SetDocumentModel::readJson(text, document, &error)) {
    if (error.isEmpty()) __builtin_trap();
    return 0;
  }
  std::string written;
  if (!document.writeJson(written)) __builtin_trap();  // the reader takes finite numbers only
  zel::SetDocumentModel again;
  if (!zel::SetDocumentModel::readJson(written, again) || !(again == document)) __builtin_trap();
  std::string rewritten;
  if (!again.writeJson(rewritten) || rewritten != written) __builtin_trap();
  const auto findings = zel::SetCheck::finalize(zel::SetCheck::quickCheck(document, 4));
  if (findings.size() > zel::SetCheck::kMaxFinishedIssues) __builtin_trap();
  return 0;
}
