#pragma once

// A small pull reader for XML text held in memory, whole or a block at a time:
// one token per `next`. No
// document model, namespaces or validation; declarations, processing
// instructions and comments are skipped. Bytes are taken as they stand; only
// character references produce new UTF-8. One caller owns a reader.
//
// Names, texts and attribute values are views: into the text itself, or into
// the reader's own buffers when entities had to be decoded. They stay valid
// until the next call of `next`. A large collection is read without an
// allocation per tag or attribute.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;  // entities decoded
};

class XmlReader {
 public:
  enum Token : int32_t {
    StartElement = 1,
    EndElement = 2,
    EmptyElement = 3,  // closed by "/>"
    Text = 4,          // character data or CDATA
    EndOfInput = 5,
    Error = 6,
    NeedInput = 7,  // the text so far ends inside the next token: more is wanted
  };

  XmlReader(const char* text, size_t length);
  explicit XmlReader(const char* text);  // NUL-terminated

  // The next block of a longer text, read from its start; `last` when nothing
  // follows it. Until a last block is given, a token that runs to the end of
  // the block (or fails there) is not taken: `next` returns NeedInput with
  // `position` at the token's start, and the caller hands over a block that
  // begins there. A whole text given at once is the last block.
  void setText(const char* text, size_t length, bool last);

  // The next token; also kept in `token`. After `Error` the caller stops.
  int32_t next();

  // The current tag's first attribute of that exact name, else the default.
  std::string attribute(std::string_view attributeName, const std::string& fallback = {}) const;
  // The same as a view, valid until the next call of `next`.
  std::string_view attributeView(std::string_view attributeName,
                                 std::string_view fallback = {}) const;
  bool hasAttribute(std::string_view attributeName) const;
  // The longest number at the start of the value (after white space); the
  // default when the value is missing, holds no number or is out of range.
  double attributeDouble(std::string_view attributeName, double fallback) const;
  int64_t attributeLong(std::string_view attributeName, int64_t fallback) const;
  int32_t attributeLong(std::string_view attributeName, int32_t fallback) const;

  void fail(const std::string& sentence);

  const char* data;
  uint64_t size;
  uint64_t position = 0;
  int32_t token = 0;
  std::string_view name;
  std::string_view text;
  std::string error;
  std::vector<XmlAttribute> attributes;

 private:
  int32_t readToken();
  void skipSpace();
  bool lookingAt(std::string_view literal) const;
  bool skipPast(std::string_view literal);
  std::string_view readName();
  std::string_view readQuoted();
  bool readAttributes(bool& selfClosing);
  void decodeAttributeValues();
  bool readMarkup();  // false when it skipped a construct and wants another turn
  const XmlAttribute* findAttribute(std::string_view attributeName) const;

  bool last_ = true;
  std::string decodedText_;        // `text` when it held entities
  std::string decodedAttributes_;  // attribute values that held entities
};

// Decodes one level of entity and character references.
std::string decodeXmlEntities(std::string_view text);
// The same, appended to `out`; the decoded text is never longer than `text`.
void appendDecodedXmlEntities(std::string& out, std::string_view text);

// A "file://" location as a local path, percent escapes decoded.
std::string fileUrlToPath(std::string_view location);

// Number parsing as the reader's accessors do it, locale-independent: leading
// white space skipped, the longest valid prefix used.
bool parseLeadingDouble(std::string_view text, double& out);
bool parseLeadingLong(std::string_view text, int64_t& out);
// The same numbers as the accessors give them: the default when the value
// holds no number or is out of range.
double leadingDoubleOr(std::string_view text, double fallback);
int64_t leadingLongOr(std::string_view text, int64_t fallback);
int32_t leadingLongOr(std::string_view text, int32_t fallback);

}  // namespace zel
