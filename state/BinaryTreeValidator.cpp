/*
 * Walks a tree stored in the framework's binary form without building it, checking that every
 * name, count and value lies inside the buffer and under the class's limits on depth, nodes,
 * values, properties, array length and string size. checkNode reads a node's name, then its
 * properties (a name and a value through checkValue), then recurses into its children; checkValue
 * dispatches on the type marker and recurses through checkArray for arrays. Every read advances
 * one shared cursor, and the node and value budgets are spent across the whole walk. A host block
 * must be followed only by zero bytes, while a preset block may carry anything after the tree.
 */
#include "state/BinaryTreeValidator.h"

#include "core/Utf8.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
    // Type markers of the framework's binary var form.
    enum : std::uint8_t
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
        markerUndefined = 9
    };

    // Assembles the eight bytes most significant last, so the result does not depend on the
    // machine's byte order: bytes 00 00 00 00 00 00 F0 3F give 1.0.
    double readLittleEndianDouble (const std::uint8_t* bytes) noexcept
    {
        std::uint64_t bits = 0;

        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | bytes[i];

        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
}

// A null pointer gives end equal to start, so every later read fails for lack of bytes.
BinaryTreeValidator::BinaryTreeValidator (const void* data, std::size_t size) noexcept
    : start (static_cast<const std::uint8_t*> (data)),
      cursor (start),
      end (start == nullptr ? start : start + size)
{
}

// A count is one length byte n and then n little-endian bytes: 02 2C 01 reads 0x012C = 300, and n
// = 0 reads 0.
bool BinaryTreeValidator::readCount (std::int32_t& value) noexcept
{
    if (remaining() < 1)
        return false;

    // A count byte above 4 is either too wide for an int or has the sign bit set; the tree
    // never stores a negative count or size.
    const auto numBytes = static_cast<std::size_t> (*cursor++);

    if (numBytes > 4 || remaining() < numBytes)
        return false;

    std::uint32_t magnitude = 0;

    for (std::size_t i = numBytes; i > 0; --i)
        magnitude = (magnitude << 8) | cursor[i - 1];

    cursor += numBytes;

    // Four bytes reach up to 0xFFFFFFFF; a magnitude past INT32_MAX is refused instead of turning
    // negative.
    if (magnitude > static_cast<std::uint32_t> (INT32_MAX))
        return false;

    value = static_cast<std::int32_t> (magnitude);
    return true;
}

bool BinaryTreeValidator::checkNode (int depth) noexcept
{
    if (depth > maxDepth)
        return false;

    // Each node spends one from a budget shared by the whole walk, so the node total stays bounded
    // whatever the tree's shape.
    if (--nodeBudget < 0)
        return false;

    if (! checkNextName())
        return false;

    std::int32_t numProperties = 0;

    if (! readCount (numProperties) || numProperties > maxPropertiesPerNode)
        return false;

    // Properties sit one level deeper than their node, so deep values also meet maxDepth.
    for (std::int32_t i = 0; i < numProperties; ++i)
        if (! checkNextName() || ! checkValue (depth + 1))
            return false;

    std::int32_t numChildren = 0;

    // Refusing a child count the budget cannot cover stops a forged count early.
    if (! readCount (numChildren) || numChildren > nodeBudget)
        return false;

    for (std::int32_t i = 0; i < numChildren; ++i)
        if (! checkNode (depth + 1))
            return false;

    return true;
}

bool BinaryTreeValidator::checkValue (int depth) noexcept
{
    if (depth > maxDepth)
        return false;

    if (--valueBudget < 0)
        return false;

    std::int32_t size = 0;

    // A value is a byte size that counts its marker, then the marker and its payload; size 0 is a
    // void value with no marker.
    if (! readCount (size))
        return false;

    if (size == 0)
        return true; // void

    // Bounds the whole value before any payload byte is read, so the cases below may skip ahead
    // without checking again.
    if (static_cast<std::size_t> (size) > remaining())
        return false;

    const auto* valueEnd = cursor + size;
    const auto marker = *cursor++;

    switch (marker)
    {
        case markerInt:
            // One marker byte plus a four-byte int.
            if (size != 5)
                return false;
            cursor += 4;
            break;

        case markerBoolTrue:
        case markerBoolFalse:
        case markerUndefined:
            if (size != 1)
                return false;
            break;

        case markerDouble:
        {
            if (size != 9)
                return false;

            // Settings never hold values this large; refusing them keeps later int casts safe.
            const auto value = readLittleEndianDouble (cursor);

            if (! std::isfinite (value) || std::abs (value) > 2147483647.0)
                return false;

            cursor += 8;
            break;
        }

        case markerString:
            // The size minus the marker must be one zero-terminated UTF-8 string: size 4 holds
            // "ab" and its zero.
            if (size > maxStringOrBlockSize || ! checkName (static_cast<std::size_t> (size - 1)))
                return false;
            break;

        case markerInt64:
            if (size != 9)
                return false;
            cursor += 8;
            break;

        case markerArray:
            if (! checkArray (depth, valueEnd))
                return false;
            break;

        case markerBinary:
            if (size > maxStringOrBlockSize)
                return false;
            // The marker was already consumed, so size - 1 bytes of payload remain; their content
            // is not checked.
            cursor += size - 1;
            break;

        default:
            return false;
    }

    // Each case must consume exactly size bytes; an array whose elements end early or late fails
    // here.
    return cursor == valueEnd;
}

bool BinaryTreeValidator::checkArray (int depth, const std::uint8_t* valueEnd) noexcept
{
    std::int32_t numElements = 0;

    if (! readCount (numElements) || numElements > maxArrayElements)
        return false;

    // Each element takes at least one byte, so a count larger than the bytes left in the
    // value is already known to be false.
    if (cursor > valueEnd || static_cast<std::size_t> (numElements) > static_cast<std::size_t> (valueEnd - cursor))
        return false;

    // Stops elements at the array's own end, even though each checkValue also bounds itself
    // against the whole buffer.
    for (std::int32_t i = 0; i < numElements; ++i)
        if (cursor >= valueEnd || ! checkValue (depth + 1))
            return false;

    return true;
}

bool BinaryTreeValidator::checkNextName() noexcept
{
    // Looks at most maxNameBytes + 1 bytes ahead, so a longer name, or one cut off by the buffer's
    // end, finds no zero and fails.
    const auto window = remaining() < static_cast<std::size_t> (maxNameBytes + 1) ? remaining()
                                                                                 : static_cast<std::size_t> (maxNameBytes + 1);
    if (window == 0)
        return false;

    const auto* zero = static_cast<const std::uint8_t*> (std::memchr (cursor, 0, window));

    // An empty name, its zero at the cursor, is refused.
    if (zero == nullptr || zero == cursor)
        return false;

    return checkName (static_cast<std::size_t> (zero - cursor) + 1);
}

bool BinaryTreeValidator::checkName (std::size_t k) noexcept
{
    // k counts the terminating zero, which must sit at k - 1 with no earlier zero; all k bytes
    // then pass the UTF-8 check.
    if (k < 1 || k > remaining() || k > static_cast<std::size_t> (INT_MAX))
        return false;

    if (cursor[k - 1] != 0 || std::memchr (cursor, 0, k - 1) != nullptr)
        return false;

    if (! isValidUtf8 (cursor, static_cast<int> (k)))
        return false;

    cursor += k;
    return true;
}

bool BinaryTreeValidator::onlyZeroBytesRemain() const noexcept
{
    // OR-reducing fixed chunks lets the compiler vectorise the scan of a large padded block.
    constexpr std::size_t chunk = 4096;
    const auto* p = cursor;

    while (static_cast<std::size_t> (end - p) >= chunk)
    {
        std::uint8_t accumulated = 0;

        for (std::size_t i = 0; i < chunk; ++i)
            accumulated |= p[i];

        if (accumulated != 0)
            return false;

        p += chunk;
    }

    for (; p < end; ++p)
        if (*p != 0)
            return false;

    return true;
}

std::optional<std::size_t> BinaryTreeValidator::checkHostStateBlock (const void* data, int size) noexcept
{
    // A negative size counts as 0 and so falls below the minimum.
    const auto length = size < 0 ? std::size_t { 0 } : static_cast<std::size_t> (size);

    if (data == nullptr || length < minBlockSize || length > maxBlockSize)
        return std::nullopt;

    BinaryTreeValidator validator (data, length);

    // After the tree only zero padding may follow.
    if (! validator.checkNode (0) || ! validator.onlyZeroBytesRemain())
        return std::nullopt;

    return validator.getCheckedLength();
}

std::optional<std::size_t> BinaryTreeValidator::checkPresetStateBlock (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size < minBlockSize || size > maxBlockSize)
        return std::nullopt;

    BinaryTreeValidator validator (data, size);

    // Bytes after the tree are not inspected here.
    if (! validator.checkNode (0))
        return std::nullopt;

    return validator.getCheckedLength();
}
