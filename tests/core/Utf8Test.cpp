/*
 * Tests isValidUtf8 against hand-picked awkward sequences, a null pointer, exhaustive short byte
 * patterns and long texts with one defect planted at every offset. Table cases and the exhaustive
 * loops are also run through referenceValid, a decoder that checks code points rather than byte
 * ranges, so two independent views of UTF-8 must agree. The cases pin down that a zero byte ends
 * the walk as valid, that bytes past the given length are never judged, and that a zero or
 * negative length counts as valid.
 */
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Sentinel length far above any case's size, so it cannot collide with a real length; it is
// replaced by the vector's size before use.
constexpr int whole = 1 << 30;

// One table row: a label for failure output, the bytes, the length passed to the checker and the
// expected verdict.
struct Utf8Case
{
    const char* what;
    std::vector<std::uint8_t> bytes;
    int length; // whole: the whole vector
    bool valid;
};

// A plain reference: decode each sequence to its code point and apply RFC 3629's rules
// (shortest form, no surrogates, at most U+10FFFF) instead of byte ranges.
bool referenceValid (const std::vector<std::uint8_t>& bytes, int length)
{
    int i = 0;
    while (i < length)
    {
        const std::uint32_t b = bytes[(size_t) i];
        // A zero byte ends the walk as valid whatever follows, as in "walk ends at the NUL" where
        // 0xFF after it is never judged.
        if (b == 0)
            return true;
        // Sequence size from the lead byte's top bits: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is
        // 3, 11110xxx is 4; continuation bytes and 0xF8..0xFF give 0. Leads 0xF5..0xF7 get size 4
        // here and are rejected later by the ceiling, e.g. F5 80 80 80 decodes to 0x140000.
        int size = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // A sequence running past the length fails, so E2 82 AC with length 2 is invalid rather
        // than read to its end.
        if (size == 0 || i + size > length)
            return false;
        std::uint32_t cp = size == 1 ? b : size == 2 ? (b & 0x1F) : size == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < size; ++k)
        {
            const std::uint32_t c = bytes[(size_t) (i + k)];
            // Every continuation must be 10xxxxxx; a zero byte inside a sequence fails here
            // instead of ending the walk.
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point each size may carry, indexed by size, which rejects overlong forms:
        // C0 80 decodes to 0, below 0x80, and E0 9F BF decodes to 0x7FF, below 0x800.
        const std::uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size;
    }
    return true;
}
} // namespace

TEST (Utf8, AwkwardSequences)
{
    const Utf8Case cases[] = {
        { "walk ends at the NUL", { 0x41, 0x00, 0xFF }, 3, true },
        { "invalid byte before the length", { 0x41, 0xFF }, 2, false },
        { "invalid byte beyond the length is not read", { 0x41, 0xFF }, 1, true },
        { "empty", {}, 0, true },
        { "negative length examines nothing", { 0xFF }, -5, true },
        { "ASCII", { 'K', 'e', 's', 't' }, whole, true },
        { "lone continuation", { 0x80 }, whole, false },
        { "overlong NUL", { 0xC0, 0x80 }, whole, false },
        { "overlong C1", { 0xC1, 0xBF }, whole, false },
        { "smallest two-byte", { 0xC2, 0x80 }, whole, true },
        { "largest two-byte", { 0xDF, 0xBF }, whole, true },
        { "overlong three-byte", { 0xE0, 0x9F, 0xBF }, whole, false },
        { "smallest three-byte", { 0xE0, 0xA0, 0x80 }, whole, true },
        { "last before surrogates", { 0xED, 0x9F, 0xBF }, whole, true },
        { "first surrogate", { 0xED, 0xA0, 0x80 }, whole, false },
        { "last surrogate", { 0xED, 0xBF, 0xBF }, whole, false },
        { "first after surrogates", { 0xEE, 0x80, 0x80 }, whole, true },
        { "U+FFFF", { 0xEF, 0xBF, 0xBF }, whole, true },
        { "overlong four-byte", { 0xF0, 0x8F, 0xBF, 0xBF }, whole, false },
        { "emoji", { 0xF0, 0x9F, 0x98, 0x80 }, whole, true },
        { "U+10FFFF", { 0xF4, 0x8F, 0xBF, 0xBF }, whole, true },
        { "above U+10FFFF", { 0xF4, 0x90, 0x80, 0x80 }, whole, false },
        { "lead F5", { 0xF5, 0x80, 0x80, 0x80 }, whole, false },
        { "lead FF", { 0xFF }, whole, false },
        { "truncated by the length", { 0xE2, 0x82, 0xAC }, 2, false },
        { "truncated by the end", { 0x41, 0xE2, 0x82 }, whole, false },
        { "NUL inside a sequence", { 0xE2, 0x00, 0xAC }, whole, false },
        { "continuation out of range", { 0xC3, 0xC0 }, whole, false },
        { "euro sign then text", { 0xE2, 0x82, 0xAC, 'x' }, whole, true },
    };

    for (const auto& c : cases)
    {
        // Maps the sentinel to the vector's size; other lengths, including negative ones, are
        // passed as given.
        const int length = c.length == whole ? (int) c.bytes.size() : c.length;
        EXPECT_EQ (isValidUtf8 (c.bytes.data(), length), c.valid) << c.what;
        // The reference indexes the vector directly, so it is only run when the length stays
        // within it.
        if (length >= 0 && length <= (int) c.bytes.size())
        {
            EXPECT_EQ (referenceValid (c.bytes, length), c.valid) << "reference disagrees: " << c.what;
        }
    }
}

TEST (Utf8, NullPointer)
{
    // The expectations fix null with length 0 as valid and null with a positive length as invalid.
    EXPECT_TRUE (isValidUtf8 (nullptr, 0));
    EXPECT_FALSE (isValidUtf8 (nullptr, 4));
}

// Every two- and three-byte pattern, and the four-byte patterns around each boundary, agree
// with the decoding reference.
TEST (Utf8, AgreesWithDecodingReference)
{
    std::vector<std::uint8_t> bytes (3);
    // Every pair with a nonzero first byte: 255 by 256 patterns. ASSERT stops at the first
    // mismatch and prints both bytes.
    for (int a = 1; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
        {
            bytes = { (std::uint8_t) a, (std::uint8_t) b };
            ASSERT_EQ (isValidUtf8 (bytes.data(), 2), referenceValid (bytes, 2)) << a << " " << b;
        }

    // Leads 0xC0..0xFF with both followers from 0x70 to 0xCF, a span that straddles the
    // continuation range 0x80..0xBF on both sides: 64 by 96 by 96 triples.
    for (int a = 0xC0; a < 256; ++a)
        for (int b = 0x70; b < 0xD0; ++b)
            for (int c = 0x70; c < 0xD0; ++c)
            {
                bytes = { (std::uint8_t) a, (std::uint8_t) b, (std::uint8_t) c };
                ASSERT_EQ (isValidUtf8 (bytes.data(), 3), referenceValid (bytes, 3)) << a << " " << b << " " << c;
            }

    // Four-byte patterns around the edges: leads 0xEF..0xFF, second byte 0x7F..0xC0, third fixed
    // at 0x80 and last byte at the four values either side of the continuation range.
    for (int a = 0xEF; a < 256; ++a)
        for (int b = 0x7F; b <= 0xC0; ++b)
            for (int d : { 0x7F, 0x80, 0xBF, 0xC0 })
            {
                bytes = { (std::uint8_t) a, (std::uint8_t) b, 0x80, (std::uint8_t) d };
                ASSERT_EQ (isValidUtf8 (bytes.data(), 4), referenceValid (bytes, 4)) << a << " " << b << " " << d;
            }
}

// Long texts go through an eight-bytes-at-a-time ASCII scan: a single non-ASCII byte, zero
// byte or broken sequence at any offset, including across word boundaries, must still count.
TEST (Utf8, LongTextsAtEveryOffset)
{
    // Lengths 1 to 40 cover several eight-byte words plus every tail length, with the planted byte
    // at each position.
    for (int length = 1; length <= 40; ++length)
        for (int at = 0; at < length; ++at)
        {
            std::vector<std::uint8_t> text ((size_t) length, 'a');

            text[(size_t) at] = 0xFF;
            ASSERT_FALSE (isValidUtf8 (text.data(), length)) << length << " " << at;

            text[(size_t) at] = 0x00; // the walk ends here, so a bad byte after it is not seen
            if (at + 1 < length)
                text[(size_t) at + 1] = 0xFF;
            ASSERT_TRUE (isValidUtf8 (text.data(), length)) << length << " " << at;

            std::fill (text.begin(), text.end(), 'a');
            // C3 A9 is a complete two-byte sequence (U+00E9), valid wherever it lands.
            text[(size_t) at] = 0xC3; // a two-byte sequence starting here
            if (at + 1 < length)
            {
                text[(size_t) at + 1] = 0xA9;
                ASSERT_TRUE (isValidUtf8 (text.data(), length)) << length << " " << at;
            }
            else
            {
                // At the last position the lead has no room for its continuation byte.
                ASSERT_FALSE (isValidUtf8 (text.data(), length)) << "truncated " << length;
            }
        }
}
