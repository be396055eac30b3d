#pragma once

// Pieces of JSON text written the same way whatever the process locale.

#include <string>
#include <string_view>

namespace zel {

// The text as a JSON string literal: '"' and '\' escaped, bytes below 0x20 as
// "\u00xx" with lower-case hex digits, every other byte copied unchanged.
std::string jsonQuote(std::string_view text);

// `value` written like printf's "%.<digits>g" in the "C" locale: 120,
// 0.10000000000000001, 1.0000000000000001e-05, -0. Any thread.
std::string formatNumber(double value, int significantDigits);
void appendNumber(std::string& out, double value, int significantDigits);

}  // namespace zel
