/*
 * Tests the bounded readers for JSON text, JSON files and XML files by running tables of inputs
 * that must be accepted or refused. prescanJson checks the UTF-8 byte size first, then bracket
 * balance and a nesting depth of 32 outside strings, and only then hands the text to
 * juce::JSON::parse. Each refusal it makes itself carries one of four fixed messages.
 * readJsonFileSafely and parseXmlFileSafely take a file and a byte limit, and they signal refusal
 * with a void var or a null pointer. The file cases first write exact bytes into a temporary
 * folder, so embedded zeros and invalid UTF-8 reach the reader unchanged.
 */
#include "state/GuardedFiles.h"

#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kestrimon::test::TemporaryTestFolder;

namespace
{
// Concatenates times copies of s; a count of zero or less gives an empty string.
std::string repeat (const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// Builds depth opening brackets followed by depth closing ones, so nestedArrays (3) is "[[[]]]", a
// balanced array nested exactly depth deep.
std::string nestedArrays (int depth) { return repeat ("[", depth) + repeat ("]", depth); }

std::string nestedElements (int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i)
    {
        open += "<e" + std::to_string (i) + ">";
        // Each closing tag is prepended so the tags close in reverse order; depth 2 gives
        // <e0><e1></e1></e0>, a well-formed tree depth elements deep.
        close = "</e" + std::to_string (i) + ">" + close;
    }
    return open + close;
}

// These are the four messages prescanJson produces itself; the parameterized test uses them to
// tell its own refusals apart from the JSON parser's.
const juce::String tooLarge = "JSON input is too large";
const juce::String tooDeep = "JSON nesting is too deep";
const juce::String invalidNesting = "Invalid JSON nesting";
const juce::String truncated = "Truncated JSON input";

// ---------------------------------------------------------------------------------------------
struct PrescanCase
{
    const char* name;
    std::string text;       // UTF-8 bytes
    // Largest accepted input, counted in UTF-8 bytes rather than characters.
    juce::int64 maxBytes;
    bool ok;
    juce::String message;   // expected failure text; empty = any parser message
};

class PrescanJson : public ::testing::TestWithParam<PrescanCase> {};

TEST_P (PrescanJson, RefusesOrParses)
{
    const auto& c = GetParam();
    juce::var result;
    // The text is built from the raw bytes, so multi-byte characters count with their UTF-8 length
    // against maxBytes.
    const auto r = prescanJson (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()), result, c.maxBytes);

    EXPECT_EQ (r.wasOk(), c.ok) << r.getErrorMessage();

    if (! c.ok)
    {
        EXPECT_FALSE (r.getErrorMessage().isEmpty());

        // A case with an empty message must fail inside the parser, so its error text must be none
        // of the prescan's own four.
        if (c.message.isNotEmpty())
            EXPECT_EQ (r.getErrorMessage(), c.message);
        else
            for (const auto& ours : { tooLarge, tooDeep, invalidNesting, truncated })
                EXPECT_NE (r.getErrorMessage(), ours) << "the parser's own message was expected";
    }
}

// Depth 32 is the deepest accepted, counted across arrays and objects alike: MixedNesting33TooDeep
// opens sixteen object-array pairs, which is 32 levels, then one more object.
// SizeCheckedBeforeNesting is 80 bytes against a limit of 10 and also 40 deep, yet expects the
// size message, so the size check runs first. ExactlyMaxBytes is six bytes: bracket, quote, two
// for é, quote, bracket. The escape cases show that a backslash in a string hides the next
// character, a quote included, while an escaped backslash hides nothing.
INSTANTIATE_TEST_SUITE_P (Cases, PrescanJson, ::testing::Values (
    PrescanCase { "Nesting32Parses", nestedArrays (32), 1000, true, {} },
    PrescanCase { "Nesting33TooDeep", nestedArrays (33), 1000, false, tooDeep },
    PrescanCase { "MixedNesting33TooDeep", repeat ("{\"k\":[", 16) + "{" + repeat ("]}", 16) + "}", 1000, false, tooDeep },
    PrescanCase { "ArrayClosedByBrace", "[1}", 100, false, invalidNesting },
    PrescanCase { "ObjectClosedByBracket", "{\"a\":1]", 100, false, invalidNesting },
    PrescanCase { "CloserWithNothingOpen", "]", 100, false, invalidNesting },
    PrescanCase { "CloserAfterBalancedText", "[]]", 100, false, invalidNesting },
    PrescanCase { "ArrayLeftOpen", "[1,2", 100, false, truncated },
    PrescanCase { "StringLeftOpen", "[\"abc", 100, false, truncated },
    PrescanCase { "BackslashAtEndOfString", "[\"abc\\", 100, false, truncated },
    PrescanCase { "EscapedQuoteKeepsStringOpen", "[\"a\\\"]\"", 100, false, truncated },
    PrescanCase { "BracketsInStringsIgnored", "[\"}{][\", \"a\\\"]{\"]", 100, true, {} },
    PrescanCase { "EscapedBackslashThenQuoteClosesString", "[\"a\\\\\"]", 100, true, {} },
    PrescanCase { "ExactlyMaxBytes", "[\"\xc3\xa9\"]", 6, true, {} },        // é is two bytes
    PrescanCase { "OneByteOverMax", "[\"\xc3\xa9\"]", 5, false, tooLarge },
    PrescanCase { "SizeCheckedBeforeNesting", nestedArrays (40), 10, false, tooLarge },
    PrescanCase { "BalancedButMalformed", "[1,,2]", 100, false, {} },
    PrescanCase { "NotAnObjectOrArray", "12", 100, false, {} }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (PrescanJson, EmptyTextGoesStraightToTheParser)
{
    // Both values start at 5, so the comparison also shows whether each call leaves its target
    // alone or clears it. Matching the parser's result directly shows that the empty text is
    // passed on unchanged despite the limit of 0.
    juce::var result = 5;
    juce::var expected = 5;
    const auto ours = prescanJson ({}, result, 0);
    const auto parser = juce::JSON::parse ({}, expected);
    EXPECT_EQ (ours.wasOk(), parser.wasOk());
    EXPECT_EQ (ours.getErrorMessage(), parser.getErrorMessage());
    EXPECT_TRUE (result.isVoid() == expected.isVoid());
}

TEST (PrescanJson, ParsedValueIsReturned)
{
    juce::var result;
    // The "x]" inside the string must not close the array, and the value parsed after the prescan
    // must still come back through result.
    ASSERT_TRUE (prescanJson ("{\"a\": [1, \"x]\"]}", result, 100).wasOk());
    ASSERT_TRUE (result.isObject());
    const auto& a = result["a"];
    ASSERT_TRUE (a.isArray());
    EXPECT_EQ ((int) a[0], 1);
    EXPECT_EQ (a[1].toString(), "x]");
}

// The framework writes a character beyond U+FFFF as two escaped UTF-16 halves; read back, they
// are that one character again, in values and in keys. Other escapes keep their meaning.
struct EscapeCase
{
    const char* name;
    std::string json;     // the value of key "k", as written in the file
    std::string expected; // UTF-8 bytes of the parsed value
};

class PrescanJsonEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P (PrescanJsonEscapes, ReadBackTheCharactersWritten)
{
    const auto& c = GetParam();
    juce::var result;
    // The escape text is placed literally inside a one-key object, so its backslashes reach the
    // reader exactly as written.
    const auto text = "{\"k\": \"" + c.json + "\"}";
    ASSERT_TRUE (prescanJson (juce::String::fromUTF8 (text.data(), (int) text.size()), result, 1000).wasOk());
    EXPECT_EQ (result["k"].toString().toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, PrescanJsonEscapes, ::testing::Values (
    EscapeCase { "PairIsOneCharacter", "\\ud83c\\udfb9", "\xf0\x9f\x8e\xb9" },
    EscapeCase { "UpperCaseHex", "\\uD83D\\uDE00 ok", "\xf0\x9f\x98\x80 ok" },
    EscapeCase { "PairsSideBySide", "a\\ud83c\\udfb9\\ud83c\\udfb9", "a\xf0\x9f\x8e\xb9\xf0\x9f\x8e\xb9" },
    EscapeCase { "RawCharacterUnchanged", "\xf0\x9f\x8e\xb9", "\xf0\x9f\x8e\xb9" },
    EscapeCase { "BasicPlaneEscape", "caf\\u00e9", "caf\xc3\xa9" },
    EscapeCase { "EscapedBackslashIsNoEscape", "\\\\ud83c\\\\udfb9", "\\ud83c\\udfb9" },
    EscapeCase { "OtherEscapesKept", "\\\"\\n\\t\\/", "\"\n\t/" }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (PrescanJson, AJuceWrittenObjectReadsBackItsCharactersBeyondTheBasicPlane)
{
    const auto keys = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9 Keys.ktpreset");
    const auto value = juce::String::fromUTF8 ("Bright \xf0\x9f\x8e\xb9\xf0\x9f\x8e\xbb and caf\xc3\xa9");
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (keys, value);
    // The framework writes the object itself, so the test covers the exact escaping it produces,
    // in the key as well as in the value.
    const auto written = juce::JSON::toString (juce::var (object.release()), false);
    ASSERT_TRUE (written.containsIgnoreCase ("\\ud83c")) << "the framework escapes the halves";

    juce::var result;
    ASSERT_TRUE (prescanJson (written, result, 1000).wasOk());
    ASSERT_NE (result.getDynamicObject(), nullptr);
    // Looking the key up by the original string shows that the key, too, was rebuilt as the single
    // character.
    EXPECT_EQ (result[juce::Identifier (keys)].toString(), value);
}

// ---------------------------------------------------------------------------------------------
struct FileCase
{
    const char* name;
    // Exact file contents, which may hold zero bytes and invalid UTF-8.
    std::string bytes;
    // Largest accepted file size in bytes.
    juce::int64 maxBytes;
    // Whether the reader should return a value rather than its refusal.
    bool accepted;
};

class ReadJsonFileSafely : public ::testing::TestWithParam<FileCase> {};

TEST_P (ReadJsonFileSafely, AcceptsOnlyCleanBoundedJson)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    const auto file = folder.writeBytes ("input.json", c.bytes);
    // Checking existence and size first makes sure any refusal comes from the reader, not from a
    // short or failed write, for example in the cases holding zero bytes.
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_EQ (file.getSize(), (juce::int64) c.bytes.size());

    const auto value = readJsonFileSafely (file, c.maxBytes);
    EXPECT_EQ (! value.isVoid(), c.accepted);
}

// ExactlyAtLimit and OneByteOverLimit place the limit right at the file size. The zero-byte and
// malformed UTF-8 cases refuse input the JSON checks alone would accept: a zero byte after a
// complete array, an overlong encoding, an encoded surrogate, or a sequence cut off after the
// closing bracket. A well-formed four-byte character is accepted. The last two cases show that the
// nesting and truncation checks apply to files too.
INSTANTIATE_TEST_SUITE_P (Cases, ReadJsonFileSafely, ::testing::Values (
    FileCase { "Plain", "[\"a\", \"b\"]", 100, true },
    FileCase { "ExactlyAtLimit", "[1]", 3, true },
    FileCase { "OneByteOverLimit", "[12]", 3, false },
    FileCase { "Empty", "", 100, false },
    FileCase { "ZeroByteInside", std::string ("[\"a\0b\"]", 7), 100, false },
    FileCase { "ZeroByteAtEnd", std::string ("[1]\0", 4), 100, false },
    FileCase { "InvalidFirstByte", "\xff[1]", 100, false },
    FileCase { "OverlongInString", "[\"\xc0\x80\"]", 100, false },
    FileCase { "SurrogateInString", "[\"\xed\xa0\x80\"]", 100, false },
    FileCase { "CutOffSequenceAtEnd", "[1]\xe2\x82", 100, false },
    FileCase { "FourByteCharacter", "[\"\xf0\x9f\x98\x80\"]", 100, true },
    FileCase { "Nesting33", nestedArrays (33), 1000, false },
    FileCase { "Truncated", "{\"a\": [1", 100, false }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ReadJsonFileSafelyFile, MissingFileOrFolderIsVoid)
{
    TemporaryTestFolder folder;
    // A missing file and a directory both give a void var rather than an error.
    EXPECT_TRUE (readJsonFileSafely (folder.child ("nothing.json"), 100).isVoid());
    EXPECT_TRUE (readJsonFileSafely (folder.get(), 100).isVoid());
}

TEST (ReadJsonFileSafelyFile, ValueMatchesTheFile)
{
    TemporaryTestFolder folder;
    // Carriage returns and a two-byte character in the file must survive into the parsed value.
    const auto file = folder.writeBytes ("v.json", "{\r\n  \"k\": \"v\xc3\xa9\"\r\n}");
    const auto value = readJsonFileSafely (file, 1 << 20);
    ASSERT_TRUE (value.isObject());
    EXPECT_EQ (value["k"].toString(), juce::String::fromUTF8 ("v\xc3\xa9"));
}

// ---------------------------------------------------------------------------------------------
class ParseXmlFileSafely : public ::testing::TestWithParam<FileCase> {};

TEST_P (ParseXmlFileSafely, AcceptsOnlyCleanBoundedXml)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    const auto file = folder.writeBytes ("input.xml", c.bytes);
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_EQ (file.getSize(), (juce::int64) c.bytes.size());

    const auto xml = parseXmlFileSafely (file, c.maxBytes);
    // A null pointer is the only sign of refusal.
    EXPECT_EQ (xml != nullptr, c.accepted);
}

// An XML declaration ending in CRLF, put before the root in cases that check the reader still
// accepts the file.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// 16,384 tags in all: the root's two plus 16,382 empty elements.
std::string manyTags (int total) { return "<r>" + repeat ("<e/>", total - 2) + "</r>"; }

// A DOCTYPE and the text <!ENTITY are refused wherever they appear, even inside attribute values
// or comments. CDATA and any other <! tag except a closed comment are refused as well. Depth 32
// passes and 33 fails, and self-closing elements at the bottom add no depth. At most 16,384 tags
// are allowed. Quotes hide < and > inside attributes but not in text between tags.
// StructureFineButParserRefuses shows the framework's parser still runs after the structural
// checks.
INSTANTIATE_TEST_SUITE_P (Cases, ParseXmlFileSafely, ::testing::Values (
    FileCase { "Plain", declaration + "<A x=\"1\"><B/></A>\r\n", 1000, true },
    FileCase { "ExactlyAtLimit", "<A/>", 4, true },
    FileCase { "OneByteOverLimit", "<AB/>", 4, false },
    FileCase { "Empty", "", 100, false },
    FileCase { "ZeroByte", std::string ("<A>\0</A>", 8), 100, false },
    FileCase { "InvalidUtf8", "<A>\x80</A>", 100, false },
    FileCase { "Doctype", declaration + "<!DOCTYPE A [<!ENTITY x \"y\">]><A>&x;</A>", 1000, false },
    FileCase { "EntityInsideAttributeText", "<A v=\"<!ENTITY\"/>", 1000, false },
    FileCase { "DoctypeInComment", "<A><!-- <!DOCTYPE --></A>", 1000, false },
    FileCase { "Comment", "<A><!-- a <b> \" ' --></A>", 1000, true },
    FileCase { "EmptyComment", "<A><!----></A>", 1000, true },
    FileCase { "UnterminatedComment", "<A><!-- never closed </A>", 1000, false },
    FileCase { "CData", "<A><![CDATA[x]]></A>", 1000, false },
    FileCase { "OtherBangTag", "<A><!X></A>", 1000, false },
    FileCase { "Nesting32", nestedElements (32), 10000, true },
    FileCase { "Nesting33", nestedElements (33), 10000, false },
    FileCase { "Nesting32WithSelfClosingAtTheBottom",
               declaration + "<?pi a?>" + repeat ("<n>", 32) + "<leaf/><leaf a=\"/\" />" + repeat ("</n>", 32), 10000, true },
    FileCase { "ProcessingInstructionInsideAnElement", declaration + "<S t=\"1\"><?p?>\n\"/>\n</S>", 1000, false },
    FileCase { "Tags16384", manyTags (16384), 1 << 20, true },
    FileCase { "Tags16385", manyTags (16385), 1 << 20, false },
    FileCase { "ExtraEndTag", "<A></A></A>", 100, false },
    FileCase { "EndTagFirst", "</A><A>", 100, false },
    FileCase { "UnclosedElement", "<A><B></B>", 100, false },
    FileCase { "QuotedBracketsInAttributes", "<A x=\"a > b < c\" y='\"/>'></A>", 100, true },
    FileCase { "QuoteOpenAtEnd", "<A x=\"abc></A>", 100, false },
    FileCase { "TagOpenAtEnd", "<A></A><B", 100, false },
    FileCase { "StructureFineButParserRefuses", "<A b></A>", 100, false },
    FileCase { "TextOutsideTagsMayHoldQuotesAndGreaterThan", "<A>it's \"fine\" > ok</A>", 100, true }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ParseXmlFileSafelyFile, MissingFileIsNull)
{
    TemporaryTestFolder folder;
    // A missing file gives a null pointer rather than an error.
    EXPECT_EQ (parseXmlFileSafely (folder.child ("nothing.xml"), 100), nullptr);
}

TEST (ParseXmlFileSafelyFile, ElementMatchesTheFile)
{
    TemporaryTestFolder folder;
    // The element is checked after CRLF line ends, an indented child and a slash inside an
    // attribute value.
    const auto file = folder.writeBytes ("x.xml", declaration + "<ROOT a=\"1\">\r\n  <CHILD path=\"/x\"/>\r\n</ROOT>\r\n");
    const auto xml = parseXmlFileSafely (file, 1 << 20);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("ROOT"));
    EXPECT_EQ (xml->getIntAttribute ("a"), 1);
    ASSERT_NE (xml->getChildByName ("CHILD"), nullptr);
    EXPECT_EQ (xml->getChildByName ("CHILD")->getStringAttribute ("path"), "/x");
}
} // namespace
