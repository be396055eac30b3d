/*
 * Cuts XML text into tokens on demand and turns attribute strings into numbers, decoded text and
 * file paths. Each call to next runs readToken, which handles a run of text itself and leaves
 * whatever opens with "<" to readMarkup; name, text and attribute values are then views into the
 * caller's block or into the two decode buffers. Text may come in blocks through setText: when a
 * block that is not the last runs out, next rewinds and returns NeedInput. Nesting is not tracked,
 * so pairing closing tags with opening ones is left to the caller.
 */
#include "library/rekordbox/XmlReader.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "library/rekordbox/TextEncoding.h"

namespace zel {

namespace {

// The longest useful reference, "&#x10FFFF;", spans 9, so a few leading zeros still fit.
constexpr size_t kMaxReferenceSpan = 13;  // bytes from "&" to ";", exclusive bound
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// The C locale's classes, whatever locale the application has set.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNameStart(char c) {
  return isLetter(c) || c == '_' || c == ':';
}

// A table, since names are most of a collection's bytes.
constexpr auto kNameBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    table[static_cast<size_t>(c)] =
        isLetter(byte) || isDigit(byte) || byte == '-' || byte == '.' || byte == ':' || byte == '_';
  }
  return table;
}();
bool isNameByte(char c) {
  // The cast matters: a plain char may be negative for bytes from 0x80 up and would index outside
  // the table.
  return kNameBytes[static_cast<unsigned char>(c)];
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#233" or "#xE9" to a code point; false when malformed or out of range.
bool characterReference(std::string_view ref, uint32_t& codePoint) {
  if (ref.size() < 2 || ref[0] != '#') return false;
  const bool hex = ref[1] == 'x' || ref[1] == 'X';
  const std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  // appendDecodedXmlEntities passes at most 11 characters, "#" and 10 digits, so the sum cannot
  // overflow 64 bits.
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = hex ? hexValue(c) : (isDigit(c) ? c - '0' : -1);
    if (digit < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  // Zero is refused, so "&#0;" stays in the text as it was written.
  if (value < 1 || value > kMaxCodePoint) return false;
  codePoint = static_cast<uint32_t>(value);
  return true;
}

bool namedEntity(std::string_view ref, char& out) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, character] : kEntities) {
    if (ref == entity) {
      out = character;
      return true;
    }
  }
  return false;
}

size_t skipLeadingSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// The text after white space and an optional "+", ready for from_chars.
bool numberStart(std::string_view text, const char*& first) {
  size_t i = skipLeadingSpace(text);
  if (i < text.size() && text[i] == '+') {
    ++i;
    // from_chars takes a "-" of its own, so without this test "+-5" would read as -5.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) return false;
  }
  first = text.data() + i;
  return true;
}

// Digits with an optional fraction ("128.00", "-0.125") are nearly every
// number in a collection. With at most 15 digits both the digits and the power
// of ten are exact doubles, so their quotient is correctly rounded, as
// from_chars's result is. False for anything else (an exponent, more digits).
bool parsePlainDecimal(const char* first, const char* last, double& out) {
  // "-0.125" collects digits = 125, count = 4 and fraction = 3, and gives -(125 / 1000). Leading
  // zeros count towards the 15 digits as well.
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr int kMaxDigits = 15;
  const bool negative = first < last && *first == '-';
  const char* at = first + (negative ? 1 : 0);
  uint64_t digits = 0;
  int count = 0;
  int fraction = 0;
  const char* const whole = at;
  // A very long number may wrap `digits` round; the count test below then discards it.
  for (; at < last && isDigit(*at); ++at, ++count) digits = digits * 10 + uint64_t(*at - '0');
  // A number such as ".5", with no digit before the point, is left to from_chars.
  if (at == whole) return false;
  if (at < last && *at == '.') {
    for (++at; at < last && isDigit(*at); ++at, ++count, ++fraction) {
      digits = digits * 10 + uint64_t(*at - '0');
    }
  }
  // This test must come before the division: it also keeps `fraction` within the table. Other
  // trailing characters are ignored, so "128.00 BPM" gives 128.
  if (count > kMaxDigits || (at < last && (*at == 'e' || *at == 'E'))) return false;
  const double value = static_cast<double>(digits) / kPowersOfTen[fraction];
  out = negative ? -value : value;
  return true;
}

}  // namespace

XmlReader::XmlReader(const char* text, size_t length)
    : data(text), size(text == nullptr ? 0 : length) {}

XmlReader::XmlReader(const char* text) : XmlReader(text, text == nullptr ? 0 : std::strlen(text)) {}

// The block is borrowed, not copied, and must outlive the views taken from its tokens. After
// NeedInput the new block has to begin with the old one's bytes from `position` on, or the start
// of the cut token is lost.
void XmlReader::setText(const char* text, size_t length, bool last) {
  data = text;
  size = text == nullptr ? 0 : length;
  position = 0;
  last_ = last;
}

void XmlReader::fail(const std::string& sentence) {
  error = sentence;
  token = Error;
}

void XmlReader::skipSpace() {
  while (position < size && isSpace(data[position])) ++position;
}

// Relies on position never passing size; otherwise the unsigned difference would wrap and memcmp
// would read beyond the block.
bool XmlReader::lookingAt(std::string_view literal) const {
  return size - position >= literal.size() &&
         std::memcmp(data + position, literal.data(), literal.size()) == 0;
}

bool XmlReader::skipPast(std::string_view literal) {
  const std::string_view rest(data + position, size - position);
  const size_t found = rest.find(literal);
  if (found == std::string_view::npos) {
    position = size;  // all scanned: a later block may hold the end
    return false;
  }
  position += found + literal.size();
  return true;
}

// An empty result means that no name starts here, and position has not moved.
std::string_view XmlReader::readName() {
  if (position >= size || !isNameStart(data[position])) return {};
  const uint64_t start = position++;
  while (position < size && isNameByte(data[position])) ++position;
  return {data + start, position - start};
}

// The raw value; entities are decoded once the whole tag is read.
std::string_view XmlReader::readQuoted() {
  // Without an opening quote nothing is consumed, so in a=b the "b" is next read as an attribute
  // of its own, and both values are empty.
  if (position >= size || (data[position] != '"' && data[position] != '\'')) return {};
  const char quote = data[position++];
  const std::string_view rest(data + position, size - position);
  const size_t close = rest.find(quote);
  const std::string_view value = rest.substr(0, close);
  // With no closing quote the position goes to the end, where readAttributes finds no ">" and
  // returns false.
  position = close == std::string_view::npos ? size : position + close + 1;
  return value;
}

// True once the tag's ">" is consumed; false when the tag is cut short or malformed. An attribute
// without "=" is kept with an empty value, and duplicates are all kept, in order.
bool XmlReader::readAttributes(bool& selfClosing) {
  selfClosing = false;
  for (;;) {
    skipSpace();
    if (position >= size) return false;
    if (data[position] == '>') {
      ++position;
      return true;
    }
    if (data[position] == '/') {
      ++position;
      selfClosing = true;
      if (position >= size || data[position] != '>') return false;
      ++position;
      return true;
    }
    const std::string_view attributeName = readName();
    if (attributeName.empty()) return false;
    skipSpace();
    std::string_view value;
    if (position < size && data[position] == '=') {
      ++position;
      skipSpace();
      value = readQuoted();
    }
    attributes.push_back({attributeName, value});
  }
}

// Room for every value that holds entities is reserved first (decoding never
// lengthens a text), so the views handed out stay put while the rest decode.
void XmlReader::decodeAttributeValues() {
  // Decoding shortens even the tightest case: "&#1;" takes 4 bytes and its U+FFFD takes 3. A
  // replacement longer than its reference would let the buffer reallocate and leave earlier values
  // dangling.
  size_t room = 0;
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.value.find('&') != std::string_view::npos) room += attribute.value.size();
  }
  if (room == 0) return;
  decodedAttributes_.clear();
  decodedAttributes_.reserve(room);
  for (XmlAttribute& attribute : attributes) {
    if (attribute.value.find('&') == std::string_view::npos) continue;
    const size_t at = decodedAttributes_.size();
    appendDecodedXmlEntities(decodedAttributes_, attribute.value);
    // This value was appended last, so the view from `at` to the buffer's present end covers it
    // exactly.
    attribute.value = std::string_view(decodedAttributes_).substr(at);
  }
}

// True when a token is ready, an error included; false when the markup was skipped and readToken
// should go on. It relies on token being reset beforehand, since the skipping branches return
// token == Error.
bool XmlReader::readMarkup() {
  if (lookingAt("<?")) {
    if (!skipPast("?>")) fail("unterminated XML declaration");
    return token == Error;
  }
  if (lookingAt("<!--")) {
    position += 4;
    if (!skipPast("-->")) fail("unterminated comment");
    return token == Error;
  }
  if (lookingAt("<![CDATA[")) {
    position += 9;
    const std::string_view rest(data + position, size - position);
    const size_t close = rest.find("]]>");
    if (close == std::string_view::npos) {
      position = size;
      fail("unterminated CDATA");
    } else {
      // CDATA is handed out raw: an "&amp;" inside it stays five characters.
      text = rest.substr(0, close);
      position += close + 3;
      token = Text;
    }
    return true;
  }
  // Comments and CDATA also begin with "<!", so they must be tested earlier: here the first ">"
  // ends the markup, even one inside a comment.
  if (lookingAt("<!")) {
    if (!skipPast(">")) fail("unterminated declaration");
    return token == Error;
  }
  if (lookingAt("</")) {
    position += 2;
    name = readName();
    if (name.empty()) {
      fail("malformed closing tag");
      return true;
    }
    skipSpace();
    if (position < size && data[position] == '>') {
      ++position;
      token = EndElement;
    } else {
      fail("unterminated closing tag");
    }
    return true;
  }
  const uint64_t tagStart = position++;
  name = readName();
  bool selfClosing = false;
  if (name.empty()) {
    fail("malformed element name");
  } else if (!readAttributes(selfClosing)) {
    fail("malformed attributes in <" + std::string(name) + ">");
  } else {
    // Names hold no "&": a tag without one has nothing to decode.
    if (std::memchr(data + tagStart, '&', position - tagStart) != nullptr) decodeAttributeValues();
    token = selfClosing ? EmptyElement : StartElement;
  }
  return true;
}

// Every scan that meets the end of the text stops there, so a token cut short
// by the block's end either fails or ends at the block's end: both are read
// again once the next block is there.
int32_t XmlReader::next() {
  // If markup is skipped before the token, `start` lies before that markup, and a rewind scans it
  // again too.
  const uint64_t start = position;
  const int32_t read = readToken();
  // A block ending in "<TRA" makes readAttributes fail with position == size, and that error is
  // withdrawn here. A token that ends exactly at the block's end is given up as well, because a
  // text run or a name might continue. An error met before the end stands.
  if (last_ || position < size) return read;
  // The caller must then add bytes or mark the block as last; with the same block again, next
  // would return NeedInput forever.
  position = start;
  attributes.clear();
  name = {};
  text = {};
  error.clear();
  return token = NeedInput;
}

int32_t XmlReader::readToken() {
  for (;;) {
    attributes.clear();
    name = {};
    text = {};
    token = 0;
    if (position >= size) return token = EndOfInput;
    if (data[position] != '<') {
      const std::string_view rest(data + position, size - position);
      // The first character is not "<", so the run holds at least one byte and the position
      // advances. White space between elements comes out as Text too.
      text = rest.substr(0, std::min(rest.find('<'), rest.size()));
      position += text.size();
      if (text.find('&') != std::string_view::npos) {
        decodedText_.clear();
        appendDecodedXmlEntities(decodedText_, text);
        // The view now points into the reused buffer and is good only until a later text run is
        // decoded.
        text = decodedText_;
      }
      return token = Text;
    }
    // Skipped markup sends the loop round again, so a declaration or comment never reaches the
    // caller as a token.
    if (readMarkup()) return token;
  }
}

// A linear search in document order: of two attributes with the same name, the first wins. Names
// are compared case by case, so "name" does not find "Name".
const XmlAttribute* XmlReader::findAttribute(std::string_view attributeName) const {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name == attributeName) return &attribute;
  }
  return nullptr;
}

// Returns a copy that outlives the token, unlike attributeView.
std::string XmlReader::attribute(std::string_view attributeName,
                                 const std::string& fallback) const {
  const XmlAttribute* found = findAttribute(attributeName);
  return found ? std::string(found->value) : fallback;
}

// The view may point into the block, the decode buffer or the fallback, so the fallback's text
// must stay alive as long as the result is used.
std::string_view XmlReader::attributeView(std::string_view attributeName,
                                          std::string_view fallback) const {
  const XmlAttribute* found = findAttribute(attributeName);
  return found ? found->value : fallback;
}

bool XmlReader::hasAttribute(std::string_view attributeName) const {
  return findAttribute(attributeName) != nullptr;
}

// The fallback serves both for a missing attribute and for one whose value does not start with a
// number, such as an empty one.
double XmlReader::attributeDouble(std::string_view attributeName, double fallback) const {
  const XmlAttribute* found = findAttribute(attributeName);
  return found ? leadingDoubleOr(found->value, fallback) : fallback;
}

int64_t XmlReader::attributeLong(std::string_view attributeName, int64_t fallback) const {
  const XmlAttribute* found = findAttribute(attributeName);
  return found ? leadingLongOr(found->value, fallback) : fallback;
}

int32_t XmlReader::attributeLong(std::string_view attributeName, int32_t fallback) const {
  const XmlAttribute* found = findAttribute(attributeName);
  return found ? leadingLongOr(found->value, fallback) : fallback;
}

double leadingDoubleOr(std::string_view text, double fallback) {
  double parsed = 0.0;
  return parseLeadingDouble(text, parsed) ? parsed : fallback;
}

int64_t leadingLongOr(std::string_view text, int64_t fallback) {
  int64_t parsed = 0;
  return parseLeadingLong(text, parsed) ? parsed : fallback;
}

int32_t leadingLongOr(std::string_view text, int32_t fallback) {
  // The braces select the 64-bit overload; a plain `fallback` would call this function again
  // without end.
  const int64_t parsed = leadingLongOr(text, int64_t{fallback});
  // 3000000000 fits 64 bits but not 32, and gives the fallback instead of a wrapped value.
  if (parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max()) {
    return fallback;
  }
  return static_cast<int32_t>(parsed);
}

// The quick path settles plain decimals; the rest, such as "1.2e2" or 16 digits, go through
// from_chars. Text after the number is ignored, and `out` is meaningful only on true.
bool parseLeadingDouble(std::string_view text, double& out) {
  const char* first = nullptr;
  if (!numberStart(text, first)) return false;
  if (parsePlainDecimal(first, text.data() + text.size(), out)) return true;
  const auto [end, status] =
      std::from_chars(first, text.data() + text.size(), out, std::chars_format::general);
  return status == std::errc() && end != first;
}

// Reading stops at the first character that is no digit, so "128.75" gives 128: cut off, not
// rounded. A value beyond 64 bits returns false.
bool parseLeadingLong(std::string_view text, int64_t& out) {
  const char* first = nullptr;
  if (!numberStart(text, first)) return false;
  const auto [end, status] = std::from_chars(first, text.data() + text.size(), out, 10);
  return status == std::errc() && end != first;
}

std::string decodeXmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendDecodedXmlEntities(out, text);
  return out;
}

// Appends without clearing `out`, which lets decodeAttributeValues pack several values into one
// buffer. A single pass: "&amp;lt;" becomes "&lt;" and is not decoded further.
void appendDecodedXmlEntities(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    out.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    const size_t semi = text.find(';', amp + 1);
    // A bare "&", as in "R&B", has no ";" close behind: it is kept, and the scan resumes at the
    // next character.
    if (semi == std::string_view::npos || semi - amp >= kMaxReferenceSpan) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
    char character = 0;
    uint32_t codePoint = 0;
    if (namedEntity(ref, character)) {
      out.push_back(character);
    } else if (characterReference(ref, codePoint)) {
      // A reference to what text may not hold is no way round the rule.
      appendUtf8(out, isXmlCharacter(codePoint) ? codePoint : kReplacementCharacter);
    } else {
      // An unknown or malformed reference, such as "&nbsp;", is copied unchanged, both its ends
      // included.
      out.append(text.substr(amp, semi - amp + 1));
    }
    i = semi + 1;
  }
}

std::string fileUrlToPath(std::string_view location) {
  constexpr std::string_view kLocalhost = "file://localhost";
  constexpr std::string_view kFile = "file://";
  std::string_view rest = location;
  if (rest.starts_with(kLocalhost)) {
    rest.remove_prefix(kLocalhost.size());
  } else if (rest.starts_with(kFile)) {
    rest.remove_prefix(kFile.size());
    if (!rest.empty() && rest.front() != '/') {
      const size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
  }
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // A "%" without two hex digits after it stays as it is, so "100%" survives. A "+" is not
    // turned into a space, and "%00" puts a NUL byte in the path.
    if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
        hexValue(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  // The slash before a drive letter belongs to the URL, not to the path; "/Music/a.mp3" keeps its
  // own.
  if (path.size() >= 3 && path[0] == '/' && isLetter(path[1]) && path[2] == ':') path.erase(0, 1);
  return path;
}

}  // namespace zel
