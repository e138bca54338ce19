#include "state/GuardedFiles.h"

#include "core/Utf8.h"

#include <climits>
#include <cstring>
#include <string>

namespace
{
constexpr int maxJsonNesting = 32;
constexpr int maxXmlDepth = 32;
constexpr int maxXmlTags = 16384;

/** The common front of both guards: the whole file as clean UTF-8 bytes, or false. */
bool readCleanTextFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return false;

    const auto size = stream.getTotalLength();

    if (size <= 0 || size > maxBytes || size > (juce::int64) INT_MAX)
        return false;

    bytes.setSize ((size_t) size, false);

    // One read of the whole size: a file that shrank meanwhile or a failing device gives a
    // short count or a stream error, and the file is refused rather than half-parsed.
    const auto numRead = stream.read (bytes.getData(), (int) size);

    if (numRead != (int) size || stream.getStatus().failed())
        return false;

    const auto* data = static_cast<const char*> (bytes.getData());

    if (std::memchr (data, 0, (size_t) size) != nullptr)
        return false;

    return isValidUtf8 (data, (int) size);
}

bool containsBytes (const char* data, size_t size, const char* needle)
{
    const auto needleSize = std::strlen (needle);

    if (needleSize > size)
        return false;

    for (size_t i = 0; i + needleSize <= size; ++i)
        if (std::memcmp (data + i, needle, needleSize) == 0)
            return true;

    return false;
}

/** The structural pre-scan of an XML text: bounded tag count and depth, balanced tags, no
    declarations or CDATA, terminated comments, tags and quotes. */
bool xmlStructureIsAcceptable (const char* data, size_t size)
{
    int tagCount = 0;
    int depth = 0;
    size_t i = 0;

    while (i < size)
    {
        if (data[i] != '<')
        {
            ++i;
            continue;
        }

        if (++tagCount > maxXmlTags)
            return false;

        if (i + 1 < size && data[i + 1] == '!')
        {
            if (i + 3 < size && data[i + 2] == '-' && data[i + 3] == '-')
            {
                size_t k = i + 4;
                bool closed = false;

                for (; k + 2 < size; ++k)
                {
                    if (data[k] == '-' && data[k + 1] == '-' && data[k + 2] == '>')
                    {
                        closed = true;
                        break;
                    }
                }

                if (! closed)
                    return false;

                i = k + 3;
                continue;
            }

            return false;
        }

        // Find the tag's ">" outside quoted runs.
        size_t k = i + 1;
        char openQuote = 0;

        for (; k < size; ++k)
        {
            const auto c = data[k];

            if (openQuote != 0)
            {
                if (c == openQuote)
                    openQuote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                openQuote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        // An open quote or a tag without its ">" at the end of the text: the text is cut off.
        if (k >= size)
            return false;

        const bool isProcessingInstruction = i + 1 < size && data[i + 1] == '?';
        const bool isEndTag = i + 1 < size && data[i + 1] == '/';
        const bool isSelfClosing = k > i + 1 && data[k - 1] == '/';

        if (isEndTag)
        {
            if (--depth < 0)
                return false;
        }
        else if (! isProcessingInstruction && ! isSelfClosing)
        {
            if (++depth > maxXmlDepth)
                return false;
        }

        i = k + 1;
    }

    return depth == 0;
}

int hexQuad (const char* s) noexcept
{
    int value = 0;
    for (int i = 0; i < 4; ++i)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) s[i]);
        if (digit < 0)
            return -1;
        value = (value << 4) | digit;
    }
    return value;
}

/** The text with each escaped UTF-16 surrogate pair (the two escapes of halves D83C and DFB9
    for U+1F3B9) replaced by the character it stands for. The framework writes a character
    beyond U+FFFF as such a pair but its parser reads each half as a character of its own, so
    an emoji saved in a description or a file name would come back as two broken ones. Escapes are ASCII, so the UTF-8 bytes are walked
    directly; every other escape is copied as it is. */
juce::String joinEscapedSurrogatePairs (const juce::String& text)
{
    if (! text.contains ("\\u"))
        return text;

    const auto* s = text.toRawUTF8();
    const auto n = text.getNumBytesAsUTF8();
    std::string joined;
    joined.reserve (n);

    for (size_t i = 0; i < n;)
    {
        if (s[i] != '\\' || i + 1 >= n)
        {
            joined += s[i++];
            continue;
        }
        if (s[i + 1] == 'u' && i + 12 <= n && s[i + 6] == '\\' && s[i + 7] == 'u')
        {
            const auto high = hexQuad (s + i + 2), low = hexQuad (s + i + 8);
            if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF)
            {
                const auto c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
                joined += (char) (0xF0 | (c >> 18));
                joined += (char) (0x80 | ((c >> 12) & 0x3F));
                joined += (char) (0x80 | ((c >> 6) & 0x3F));
                joined += (char) (0x80 | (c & 0x3F));
                i += 12;
                continue;
            }
        }
        joined.append (s + i, 2); // an escape and the character it escapes
        i += 2;
    }
    return juce::String::fromUTF8 (joined.data(), (int) joined.size());
}
} // namespace

juce::Result prescanJson (const juce::String& text, juce::var& result, juce::int64 maxBytes)
{
    if ((juce::int64) text.getNumBytesAsUTF8() > maxBytes)
        return juce::Result::fail ("JSON input is too large");

    if (text.isEmpty())
        return juce::JSON::parse (text, result);

    juce::juce_wchar closers[maxJsonNesting];
    int depth = 0;
    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (inString)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;

                p.getAndAdvance();
            }
            else if (c == '"')
            {
                inString = false;
            }

            continue;
        }

        if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            if (depth == maxJsonNesting)
                return juce::Result::fail ("JSON nesting is too deep");

            closers[depth++] = c == '{' ? '}' : ']';
        }
        else if (c == '}' || c == ']')
        {
            if (depth == 0 || closers[depth - 1] != c)
                return juce::Result::fail ("Invalid JSON nesting");

            --depth;
        }
    }

    if (inString || depth != 0)
        return juce::Result::fail ("Truncated JSON input");

    return juce::JSON::parse (joinEscapedSurrogatePairs (text), result);
}

juce::var readJsonFileSafely (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;

    if (! readCleanTextFile (file, maxBytes, bytes))
        return {};

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                              (int) bytes.getSize());
    juce::var parsed;

    if (prescanJson (text, parsed, maxBytes).failed())
        return {};

    return parsed;
}

std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;

    if (! readCleanTextFile (file, maxBytes, bytes))
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    if (containsBytes (data, size, "<!DOCTYPE") || containsBytes (data, size, "<!ENTITY"))
        return {};

    if (! xmlStructureIsAcceptable (data, size))
        return {};

    // The framework's parser never gets past a processing instruction that follows text in an
    // element (it rolls back over the instruction, skips it, and rolls back again), and where it
    // sees text depends on its own reading of broken tags. Our files have processing instructions
    // only before the root ("<" is written as "&lt;" in values and text): refuse any after it.
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (data[i] == '<' && data[i + 1] != '?' && data[i + 1] != '!')
        {
            if (containsBytes (data + i, size - i, "<?"))
                return {};
            break;
        }
    }

    return juce::parseXML (juce::String::fromUTF8 (data, (int) size));
}
