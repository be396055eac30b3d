/*
 * Checks the pull reader for XML and the helpers for numbers, entities and file locations.
 * tokens() runs a whole text through the reader and lists what came out as strings, while
 * blockTokens() feeds the same text in pieces, keeping what the reader has not used yet. Both
 * share readTokens(), so their lists can be compared directly, and the whole-text list is the
 * reference. The damage tests expect no particular tokens, just that the reading comes to an end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <functional>
#include <random>

#include "library/rekordbox/XmlReader.h"

namespace zel {
namespace {

using Tokens = std::vector<std::string>;

// A token as "kind:name" / "text:..." / "error:..."; with its attributes as
// " name=value" after the name when asked.
std::string describe(const XmlReader& xml, int32_t token, bool withAttributes) {
  std::string out;
  // Only start and empty elements leave the switch by break and reach the attribute loop; the
  // other kinds return at once.
  switch (token) {
    case XmlReader::StartElement:
      out = "start:" + std::string(xml.name);
      break;
    case XmlReader::EmptyElement:
      out = "empty:" + std::string(xml.name);
      break;
    case XmlReader::EndElement:
      return "end:" + std::string(xml.name);
    case XmlReader::Text:
      return "text:" + std::string(xml.text);
    default:
      return "error:" + xml.error;
  }
  for (const XmlAttribute& attribute : xml.attributes) {
    if (withAttributes)
      out += " " + std::string(attribute.name) + "=" + std::string(attribute.value);
  }
  return out;
}

// Every token up to the end of input or an error; `more` hands the reader its
// next block when it asks for one.
Tokens readTokens(XmlReader& xml, bool withAttributes, const std::function<void()>& more) {
  Tokens out;
  // The guard turns a reader that makes no progress into a failed test instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t token = xml.next();
    // An empty function counts as false. With whole texts there is nothing to hand over, so a
    // request for input then ends the list below.
    if (token == XmlReader::NeedInput && more) {
      more();
      continue;
    }
    if (token == XmlReader::EndOfInput || token == XmlReader::NeedInput) return out;
    out.push_back(describe(xml, token, withAttributes));
    // An error is listed before the return and so is the last token, whereas the end of input
    // leaves no entry.
    if (token == XmlReader::Error) return out;
  }
  ADD_FAILURE() << "no end of input";
  return out;
}

Tokens tokens(std::string_view text, bool withAttributes = false) {
  XmlReader xml(text.data(), text.size());
  return readTokens(xml, withAttributes, {});
}

// The text handed over `block` bytes at a time, each block after the bytes
// the reader kept.
Tokens blockTokens(std::string_view text, size_t block) {
  XmlReader xml(nullptr, 0);
  // The last argument says whether the text is complete. With false the reader asks for input on
  // an empty text; without this call it would report the end of input at once.
  xml.setText(nullptr, 0, false);
  std::string held;
  size_t given = 0;
  return readTokens(xml, true, [&] {
    // Bytes before xml.position are used up and dropped, and the rest must come first in the new
    // text, or a token split between blocks would lose its beginning. The reader works on held, so
    // it needs setText() after every change to it.
    held = held.substr(xml.position) + std::string(text.substr(given, block));
    // Clamped because substr() throws for a start beyond the end. With 10 bytes and blocks of 7,
    // given goes 0, 7, 10, and the second call is marked as the last.
    given = std::min(text.size(), given + block);
    xml.setText(held.data(), held.size(), given == text.size());
  });
}

TEST(XmlReaderTest, TokenisesTagsTextAndSkipsDeclarationsAndComments) {
  struct Case {
    std::string_view text;
    Tokens expected;
  };
  // Text has its entities decoded but CDATA keeps &amp; as it is, and a lone line break is still a
  // text token. An element may follow the first one at top level. Errors name the construct left
  // open, or the element whose attributes could not be read.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><!-- note --><!DOCTYPE x><a>hi</a>",
       {"start:a", "text:hi", "end:a"}},
      {"<a><b/><c />\n</a >", {"start:a", "empty:b", "empty:c", "text:\n", "end:a"}},
      {"<a><![CDATA[<x>&amp;]]></a>", {"start:a", "text:<x>&amp;", "end:a"}},
      {"<a>x &amp; y</a><b>&lt;</b>",
       {"start:a", "text:x & y", "end:a", "start:b", "text:<", "end:b"}},
      {"<?xml", {"error:unterminated XML declaration"}},
      {"<!-- open", {"error:unterminated comment"}},
      {"<![CDATA[ open", {"error:unterminated CDATA"}},
      {"<!DOCTYPE", {"error:unterminated declaration"}},
      {"</>", {"error:malformed closing tag"}},
      {"</a b>", {"error:unterminated closing tag"}},
      {"< a>", {"error:malformed element name"}},
      {"<1>", {"error:malformed element name"}},
      {"<TRACK Name=\"x\"", {"error:malformed attributes in <TRACK>"}},
      {"<a / >", {"error:malformed attributes in <a>"}},
      {"<a =\"x\">", {"error:malformed attributes in <a>"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(XmlReaderTest, ReadsAttributesInOrderWithTheirQuotes) {
  // The quote of G never closes, so the whole tag is an error, though the attributes before it are
  // sound.
  XmlReader xml("<T A=\"1\" B='two' C = \"a&amp;b\" D E=F G=\"open");
  EXPECT_EQ(xml.next(), XmlReader::Error);
  XmlReader tag("<T A=\"1\" B='two' C = \"a&amp;b\" D E=F A=\"9\" H=\"&lt;&#233;\"/>");
  ASSERT_EQ(tag.next(), XmlReader::EmptyElement);
  using Pair = std::pair<std::string_view, std::string_view>;
  // D has no value, and E=F has no quotes, which makes E and F two attributes with empty values.
  // The second A stays in the list.
  const std::vector<Pair> expected = {{"A", "1"}, {"B", "two"}, {"C", "a&b"}, {"D", ""},
                                      {"E", ""},  {"F", ""},    {"A", "9"},   {"H", "<\xC3\xA9"}};
  std::vector<Pair> read;
  for (const XmlAttribute& attribute : tag.attributes)
    read.emplace_back(attribute.name, attribute.value);
  // read holds views, so the comparison comes before the next call to next(), which clears the
  // attributes.
  EXPECT_EQ(read, expected);
  // A lookup by name gives the first of the two A values, 1 and not 9.
  EXPECT_EQ(tag.attribute("A"), "1");
  EXPECT_EQ(tag.attribute("Z", "none"), "none");
  EXPECT_TRUE(tag.hasAttribute("D"));
  // Names are compared with their case.
  EXPECT_FALSE(tag.hasAttribute("a"));
  EXPECT_EQ(tag.next(), XmlReader::EndOfInput);
  EXPECT_TRUE(tag.attributes.empty());

  XmlReader open("<T A=\"unclosed>");  // the value runs to the end
  EXPECT_EQ(open.next(), XmlReader::Error);
}

TEST(XmlReaderTest, NumberAttributesFallBackToTheirDefault) {
  XmlReader xml(
      "<T A=\"128.00\" B=\"abc\" C=\"\" D=\" 12.5xyz\" E=\"+7\" F=\"1e999\" G=\"-3\" "
      "H=\"99999999999\" I=\"+-1\"/>");
  ASSERT_EQ(xml.next(), XmlReader::EmptyElement);
  EXPECT_DOUBLE_EQ(xml.attributeDouble("A", -1), 128.0);
  EXPECT_DOUBLE_EQ(xml.attributeDouble("B", -1), -1);
  EXPECT_DOUBLE_EQ(xml.attributeDouble("C", -1), -1);
  // Leading space is skipped and the number ends at the first character that does not belong to
  // it.
  EXPECT_DOUBLE_EQ(xml.attributeDouble("D", -1), 12.5);
  EXPECT_DOUBLE_EQ(xml.attributeDouble("E", -1), 7);
  // 1e999 is beyond the range of a double and gives the default, not infinity.
  EXPECT_DOUBLE_EQ(xml.attributeDouble("F", -1), -1);
  EXPECT_DOUBLE_EQ(xml.attributeDouble("missing", 4.5), 4.5);
  // A whole number is read from 128.00 by stopping at the point.
  EXPECT_EQ(xml.attributeLong("A", int32_t{-1}), 128);
  EXPECT_EQ(xml.attributeLong("G", int32_t{0}), -3);
  EXPECT_EQ(xml.attributeLong("H", int32_t{-1}), -1);
  // The type of the default sets the range: the same 99999999999 falls back for int32_t above and
  // fits int64_t here.
  EXPECT_EQ(xml.attributeLong("H", int64_t{-1}), 99999999999);
  // One plus sign may lead, but a minus after it is not read as a number.
  EXPECT_EQ(xml.attributeLong("I", int32_t{5}), 5);
}

// Plain decimals take a shorter road than other forms; every form must give
// the very double that from_chars gives for the same text.
TEST(XmlReaderTest, NumbersMatchFromCharsToTheLastBit) {
  // The texts sit where a shortcut could go wrong: 15 against 16 digits, many decimals, a bare
  // point, exponents with and without digits. 9007199254740993 is 2^53 + 1, which no double holds,
  // so it has to round to 9007199254740992.
  const char* const texts[] = {"128.00",
                               "0.1",
                               "2.675",
                               "-0.125",
                               "-0",
                               "1.",
                               "007.50",
                               "123456789012345",
                               "1234567890123456",
                               "0.000000000000001",
                               "9007199254740993",
                               "1.5e3",
                               "1.5E-2x",
                               "1.5e",
                               "0x10",
                               ".5",
                               "-.5",
                               "12.5xyz",
                               "3.14159265358979",
                               "99999999999999.9",
                               "1e999",
                               "inf",
                               "nan"};
  for (const char* text : texts) {
    const std::string_view view(text);
    double expected = 0.0;
    const auto [end, status] = std::from_chars(view.data(), view.data() + view.size(), expected,
                                               std::chars_format::general);
    // from_chars accepts a number followed by other characters, so success means that it moved
    // ahead, not that it used up the text. 0x10 counts as 0 with the rest left over.
    const bool expectedOk = status == std::errc() && end != view.data();
    double parsed = -42.0;
    ASSERT_EQ(parseLeadingDouble(view, parsed), expectedOk) << text;
    if (!expectedOk) continue;
    // Bits are compared because == would take -0 for 0 and would never hold for nan.
    EXPECT_EQ(std::bit_cast<uint64_t>(parsed), std::bit_cast<uint64_t>(expected)) << text;
  }
}

TEST(XmlReaderTest, DecodesOneLevelOfEntitiesAndCharacterReferences) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  // Decoding makes a single pass, so &amp;lt; ends as &lt; and not as <. A surrogate or a
  // forbidden control character becomes U+FFFD, while 0, values above 10FFFF, unknown names and
  // malformed references stay as written. Decimal 233 and hex E9 are the same letter, and x may be
  // a capital.
  const Case cases[] = {
      {"&amp;lt;", "&lt;"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#233;&#xE9;&#Xe9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"&#x1F3B5;", "\xF0\x9F\x8E\xB5"},
      {"&#xD800;", "\xEF\xBF\xBD"},  // no surrogate, no control character
      {"&#1;&#x1F;&#xFFFE;&#9;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\t"},
      {"&#0;&#x110000;&#;&#x;&#12a;&nbsp;&LT;", "&#0;&#x110000;&#;&#x;&#12a;&nbsp;&LT;"},
      {"a & b; c", "a & b; c"},
      {"R&B and more than twelve;", "R&B and more than twelve;"},
      {"&#1234567890;", "&#1234567890;"},
      {"tail &", "tail &"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeXmlEntities(c.in), c.out) << c.in;
}

TEST(XmlReaderTest, TurnsFileLocationsIntoPaths) {
  struct Case {
    std::string_view location;
    std::string path;
  };
  // The host is dropped whatever its name. The slash before a drive letter goes too, but /1:/x
  // keeps its slash because 1 is no letter. A % without two hex digits after it stays, and plain
  // paths are decoded as well.
  const Case cases[] = {
      {"file://localhost/Users/me/My%20Track.mp3", "/Users/me/My Track.mp3"},
      {"file://localhost/C:/Music/a.mp3", "C:/Music/a.mp3"},
      {"file:///C:/Music/a.mp3", "C:/Music/a.mp3"},
      {"file://server/share/a.mp3", "/share/a.mp3"},
      {"file://server", ""},
      {"/music/100%25.mp3", "/music/100%.mp3"},
      {"/music/50%", "/music/50%"},
      {"/music/%4", "/music/%4"},
      {"/music/%zz%e9", "/music/%zz\xE9"},
      {"relative/a.mp3", "relative/a.mp3"},
      {"/1:/x", "/1:/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileUrlToPath(c.location), c.path) << c.location;
}

TEST(XmlReaderTest, SurvivesTruncationAndCorruption) {
  const std::string text =
      "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE d><R a=\"&#233;&amp;\" b='x'>"
      "<![CDATA[raw]]><E/><F g=\"1\" /> t &lt; </R>";
  // Every prefix is read, from the empty text to the whole; the guard in readTokens() is the
  // check.
  for (size_t size = 0; size <= text.size(); ++size) tokens(std::string_view(text).substr(0, size));
  std::mt19937 random(2122);
  const char nasty[] = "<>/!?-=\"'&;# []";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = text;
    for (int edits = 1 + round % 4; edits > 0; --edits) {
      bytes[random() % bytes.size()] = nasty[random() % (sizeof nasty - 1)];
    }
    tokens(bytes);
  }
  // A null text counts as empty whatever length comes with it, so the 10 bytes must not be
  // touched.
  XmlReader none(nullptr, 10);
  EXPECT_EQ(none.next(), XmlReader::EndOfInput);
}

// A long file is read a block at a time: wherever a block ends, inside a name,
// a quoted value, an entity, a comment or CDATA, the reader takes the same
// tokens as from the whole text, cut short or damaged texts included.
TEST(XmlReaderTest, ReadsATextInBlocksAsItReadsItWhole) {
  // The value of 300 characters is longer than the largest block used below, 64 bytes, so the
  // reader has to ask for input several times within one token.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- a comment -- with dashes --><!DOCTYPE d>"
      "<R a=\"&#233;&amp;x\" b='it&apos;s'>\n  <![CDATA[raw <data>]]><E/><F g=\"1\" />"
      " t &lt; &#x263A; </R>\n<Z  long=\"" +
      std::string(300, 'v') + "\"></Z >";
  // The cut at 120 bytes ends inside the CDATA section and the one at 41 inside the comment. The
  // short texts end within a value, a closing tag or a slash.
  std::vector<std::string> texts = {text,
                                    text.substr(0, 120),
                                    text.substr(0, 41),
                                    "<R a=\"1",
                                    "<!-- open",
                                    "<![CDATA[open",
                                    "</R",
                                    "<R/"};
  std::mt19937 random(2124);
  for (int round = 0; round < 40; ++round) {
    std::string bytes = text;
    // The literal has 15 characters, so the index never reaches its closing zero.
    bytes[random() % bytes.size()] = "<>/!?-=\"'&;# []"[random() % 15];
    texts.push_back(bytes);
  }
  for (const std::string& whole : texts) {
    const Tokens expected = tokens(whole, true);
    // With one byte a block, a boundary falls between any two bytes of the text; the larger blocks
    // cover calls that bring several tokens at once.
    for (size_t block : {1, 2, 3, 7, 64}) {
      EXPECT_EQ(blockTokens(whole, block), expected) << block << " bytes a block: " << whole;
    }
  }
}

}  // namespace
}  // namespace zel
