#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

/** A bounded one-pass check of a value tree in the framework's binary form (the bytes that
    juce::ValueTree::writeToStream writes), run before any outside bytes reach
    juce::ValueTree::readFromData.

    The framework's reader trusts its input: it follows counts and sizes without bounds, so a
    hostile or damaged block could make it read past the end, recurse without limit or build an
    enormous tree. This validator walks the same layout with explicit bounds instead:

    - node:  type name, property count, that many (name, value) pairs, child count, children;
    - name:  1..128 bytes of well-formed UTF-8 and a terminating zero byte;
    - count: one count byte n (0..4; bit 7, the sign, is refused), then n bytes little-endian,
             at most 2,147,483,647;
    - value: size s (a count); 0 is void; else a type marker and s - 1 payload bytes:
             1 int (4 bytes), 2/3 bool true/false, 4 double (8 bytes, finite, |v| <= 2^31 - 1),
             5 string (zero-terminated UTF-8, s <= 32 MiB), 6 int64 (8 bytes), 7 array (a count
             of at most 2,048, then that many values), 8 binary block (s <= 32 MiB),
             9 undefined.

    Limits: depth 32 (the root is depth 0; a node's properties and children and an array's
    elements sit one level deeper), 1,024 properties per node, 8,192 nodes and 65,536 values
    (property values and array elements together) in the whole tree.

    One validator is made on the caller's stack for one check. Each check advances the cursor
    past what it accepted; after a refusal the cursor's position has no meaning.

    Thread: any (owns no shared state). Never allocates, never blocks; recursion is at most
    33 levels of nodes or values deep. */
class BinaryTreeValidator
{
public:
    static constexpr int maxDepth = 32;
    static constexpr std::int32_t initialValueBudget = 65536;
    static constexpr std::int32_t initialNodeBudget = 8192;
    static constexpr std::int32_t maxPropertiesPerNode = 1024;
    static constexpr std::int32_t maxArrayElements = 2048;
    static constexpr int maxNameBytes = 128;
    static constexpr std::int32_t maxStringOrBlockSize = 33554432;
    static constexpr std::size_t minBlockSize = 3;
    static constexpr std::size_t maxBlockSize = 262144000;

    /** Sets the cursor to the first of `size` bytes at `data`, with full budgets. */
    BinaryTreeValidator (const void* data, std::size_t size) noexcept;

    /** Checks one node and, recursively, its properties and children at the cursor;
        the root is checked with depth 0. */
    bool checkNode (int depth) noexcept;

    /** Checks one property value or array element at the cursor. */
    bool checkValue (int depth) noexcept;

    /** Checks the name (node type or property name) at the cursor: a zero byte must occur
        within the next 129 bytes and not first; then checkName up to and including it. */
    bool checkNextName() noexcept;

    /** Checks that the next k bytes are one name or string with its terminating zero:
        k >= 1, k bytes remain, only byte k - 1 is zero, and the bytes are valid UTF-8. */
    bool checkName (std::size_t k) noexcept;

    /** Bytes from the start to the cursor: after a passed checkNode (0), the tree's length. */
    std::size_t getCheckedLength() const noexcept { return static_cast<std::size_t> (cursor - start); }

    /** Every byte from the cursor to the end is zero (the padding a host may add). */
    bool onlyZeroBytesRemain() const noexcept;

    /** The host's state block: not null, 3 <= size <= 262,144,000 bytes, one valid tree from
        the first byte, and nothing but zero bytes after it. Returns the tree's length in
        bytes (pass exactly that many to juce::ValueTree::readFromData), or nothing when the
        block must be treated as no state. A size outside the range is refused without
        reading a byte. Message thread in practice; any thread is safe. */
    static std::optional<std::size_t> checkHostStateBlock (const void* data, int size) noexcept;

    /** The preset-state block of a container file: as checkHostStateBlock, except that the
        bytes after the tree are not examined. Returns the tree's length or nothing. */
    static std::optional<std::size_t> checkPresetStateBlock (const void* data, std::size_t size) noexcept;

private:
    std::size_t remaining() const noexcept { return static_cast<std::size_t> (end - cursor); }
    bool readCount (std::int32_t& value) noexcept;
    bool checkArray (int depth, const std::uint8_t* valueEnd) noexcept;

    const std::uint8_t* start;
    const std::uint8_t* cursor;
    const std::uint8_t* end;
    std::int32_t valueBudget = initialValueBudget;
    std::int32_t nodeBudget = initialNodeBudget;
};
