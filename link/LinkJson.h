#pragma once

// The Link's own small JSON layer for its flat messages: tolerant member
// lookups, the writers with one escape set and one number format, and the
// client side's browse lookups. Numbers are read and written in the "C"
// locale whatever the process locale is. Pure functions, any thread.
//
// The tolerant lookup knows nothing of nesting or strings: the first member of
// a name anywhere in the text wins, so writers put top-level members before
// arrays of objects that reuse their names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

constexpr size_t kMaxLinkStringBytes = 256;

// strtod in the "C" locale; returns the end of what was read (begin when nothing).
const char* readCNumber(const char* begin, double& out);

// Reads digits at text[i] up to a maximum, advancing i; a number of two or
// more digits must not start with 0.
bool readLinkDigits(std::string_view text, size_t& i, uint64_t maximum, uint64_t& out);

// Position of member key's value, or -1.
long findLinkValue(std::string_view text, std::string_view key);

// Tolerant readers: false when the key is absent or its value does not read;
// the out-parameter is then left as it was.
bool readLinkString(std::string_view text, std::string_view key, std::string& out);
bool readLinkNumber(const std::string& text, std::string_view key, double& out);
bool readLinkUnsigned(std::string_view text, std::string_view key, uint64_t maximum, uint64_t& out);
bool readLinkBool(std::string_view text, std::string_view key, bool& out);
// Up to count numbers of an array; elements not read keep their values.
void readLinkNumbers(const std::string& text, std::string_view key, float* values, size_t count);

// Writers; messages have no white space between tokens.
void writeLinkKey(std::string& out, std::string_view key);
// Invalid UTF-8 becomes U+FFFD: a browser drops the whole socket over one bad text frame.
void writeLinkString(std::string& out, std::string_view text);
// "%.15g" by default; a non-finite value is written as 0 so the message stays JSON.
void writeLinkNumber(std::string& out, double value, int precision = 15);
void writeLinkInteger(std::string& out, long long value);
void writeLinkBool(std::string& out, bool value);

// Client-side browse lookups: the first quoted key, then the first ":" after it.
long findJsonValue(std::string_view text, std::string_view key);
bool readJsonString(std::string_view text, std::string_view key, std::string& out);
bool readJsonBool(std::string_view text, std::string_view key, bool& out);
// The target keeps its value when the key is absent or nothing is read.
void readJsonNumber(const std::string& text, std::string_view key, double& out);

// Splits the array of objects that follows key's "[" into the objects' texts.
// False when the key or bracket is missing or the array is malformed.
bool splitLinkObjectArray(std::string_view text, std::string_view key,
                          std::vector<std::string>& objects);

}  // namespace zel
