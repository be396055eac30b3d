// Set plan texts from disk or a stick: any bytes read or fail with the plan
// unchanged, and what was read writes back to a text that reads the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/SetPlan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zel::SetPlan plan;
  const std::string before = "ZELSETPLAN 1\nplaylist A/B\ngroup 2\n/x\n/y\n";
  if (!plan.loadText(before)) __builtin_trap();
  std::string error;
  if (!plan.parseText(text, &error)) {
    if (error.empty() || plan.text() != before) __builtin_trap();
  } else {
    const std::string written = plan.text();
    zel::SetPlan again;
    if (!again.parseText(written) || again.text() != written) __builtin_trap();
  }
  zel::SetPlan merged;
  merged.loadText(before);
  error.clear();
  if (!merged.mergeText(text, &error) && (error.empty() || merged.text() != before)) __builtin_trap();
  return 0;
}
