// Any status and bytes as the form service's reply: an outcome with a text,
// and "sent" only for a 2xx status.

#include <cstddef>
#include <cstdint>

#include "ZEL/engine/BugReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int status = (data[0] << 8 | data[1]) - 1000;
  const QByteArrayView body(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
  const zel::BugReportResult result =
      zel::bugReportOutcome(status, body, zel::BugReportSettings::fromBuild());
  if (result.text.isEmpty()) __builtin_trap();
  if (result.sent && (status < 200 || status > 299)) __builtin_trap();
  return 0;
}
