/*
 * Tests BinaryTreeValidator's two checks on JUCE ValueTree binary data, each returning the tree's
 * length or nothing. checkHostStateBlock takes an int length and refuses any non-zero byte after
 * the tree, while checkPresetStateBlock takes a size_t and ignores whatever follows the tree.
 * Blocks come either from the framework's own writer (writeTree with makeRichTree or makeChain) or
 * are assembled byte by byte with ByteWriter for layouts that writer never makes. Accepted blocks
 * are cross-checked with frameworkReadsExactly, which ties every limit to what
 * ValueTree::readFromStream consumes. ZeroFilledBlock supplies the huge blocks that the size-limit
 * tests need.
 */
#include "state/BinaryTreeValidator.h"

#include <juce_data_structures/juce_data_structures.h>
#include <gtest/gtest.h>

#include <cstdlib>
#if defined (__linux__)
 #include <sys/mman.h>
#endif
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Copies the stream's bytes out, so tests work on exactly what ValueTree::writeToStream produces.
Bytes writeTree (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* p = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (p, p + out.getDataSize());
}

// Hand-written pieces of the binary form, for layouts the framework's writer never makes.
struct ByteWriter
{
    // Accumulated output; each method appends and returns *this, so pieces chain in the order the
    // binary form lays them out.
    Bytes bytes;

    // Each int is cut to one byte, so tests can place any byte, such as 0xF0 or a malformed count
    // byte.
    ByteWriter& raw (std::initializer_list<int> values) { for (int v : values) bytes.push_back ((std::uint8_t) v); return *this; }
    ByteWriter& raw (const Bytes& more) { bytes.insert (bytes.end(), more.begin(), more.end()); return *this; }
    // Writes the text and then a zero terminator; an empty string writes just the zero.
    ByteWriter& name (const std::string& text) { for (char ch : text) bytes.push_back ((std::uint8_t) ch); bytes.push_back (0); return *this; }

    // Uses writeCompressedInt, the encoding these tests use for property counts, child counts and
    // value sizes, so hand-built blocks match the reader.
    ByteWriter& count (int value)
    {
        juce::MemoryOutputStream out;
        out.writeCompressedInt (value);
        const auto* p = static_cast<const std::uint8_t*> (out.getData());
        bytes.insert (bytes.end(), p, p + out.getDataSize());
        return *this;
    }

    // var::writeToStream emits the value's own size prefix and marker, so a value appended here is
    // well formed without hand assembly.
    ByteWriter& value (const juce::var& v)
    {
        juce::MemoryOutputStream out;
        v.writeToStream (out);
        const auto* p = static_cast<const std::uint8_t*> (out.getData());
        bytes.insert (bytes.end(), p, p + out.getDataSize());
        return *this;
    }
};

// A childless node "T" whose one property "p" holds the given value bytes.
Bytes nodeWithValue (const Bytes& valueBytes)
{
    // Layout: type name T, property count 1, property name p, the raw value bytes, then child
    // count 0; only the value varies, so a refusal points at it.
    return ByteWriter().name ("T").count (1).name ("p").raw (valueBytes).count (0).bytes;
}

// A childless node "T" with one property of the given name bytes (already zero-terminated).
Bytes nodeWithPropertyName (const Bytes& nameBytes)
{
    // Counterpart of nodeWithValue in which the name varies and the value is an int 1 written by
    // the framework.
    return ByteWriter().name ("T").count (1).raw (nameBytes).value (1).count (0).bytes;
}

bool hostAccepts (const Bytes& b)
{
    // Keeps only whether a length came back; tests that need the length call the check directly.
    return BinaryTreeValidator::checkHostStateBlock (b.data(), (int) b.size()).has_value();
}

// Reads exactly the checked bytes the way the processor will, and reports whether the
// framework's reader consumed exactly that many bytes and produced a tree.
bool frameworkReadsExactly (const void* data, std::size_t length)
{
    // The stream is bounded by length and reads the caller's bytes in place, so the reader never
    // sees past the checked span.
    juce::MemoryInputStream in (data, length, false);
    const auto tree = juce::ValueTree::readFromStream (in);
    // Passes only if the reader made a tree and stopped exactly at the checked length, and if
    // readFromData over the same span gives an equivalent tree.
    return tree.isValid() && (std::size_t) in.getPosition() == length
        && juce::ValueTree::readFromData (data, length).isEquivalentTo (tree);
}

juce::ValueTree makeRichTree()
{
    // Covers the value kinds the writer emits: multibyte UTF-8 and empty strings, int, int64,
    // doubles, bools, void, undefined, binary blocks, nested arrays and children two levels deep.
    juce::ValueTree root ("KESTRIMON");
    root.setProperty ("schema", 25, nullptr);
    root.setProperty ("name", juce::String::fromUTF8 ("Caf\xc3\xa9 \xf0\x9f\x98\x80"), nullptr);
    root.setProperty ("empty", juce::String(), nullptr);
    root.setProperty ("negative", -123456, nullptr);
    root.setProperty ("intMin", std::numeric_limits<int>::min(), nullptr);
    root.setProperty ("big", (juce::int64) 0x123456789abLL, nullptr);
    root.setProperty ("gain", 0.7071, nullptr);
    // Doubles of plus and minus 2,147,483,647 sit at the edge of the allowed range;
    // TreeShapeLimits shows that 3e9 is refused.
    root.setProperty ("limit", 2147483647.0, nullptr);
    root.setProperty ("negativeLimit", -2147483647.0, nullptr);
    root.setProperty ("on", true, nullptr);
    root.setProperty ("off", false, nullptr);
    root.setProperty ("nothing", juce::var(), nullptr);
    root.setProperty ("undefined", juce::var::undefined(), nullptr);

    juce::MemoryBlock blob;
    // Each append copies the first byte of i's object representation, so the blob holds 1,000
    // varying bytes.
    for (int i = 0; i < 1000; ++i)
        blob.append (&i, 1);
    root.setProperty ("blob", blob, nullptr);
    root.setProperty ("emptyBlob", juce::MemoryBlock(), nullptr);

    juce::Array<juce::var> inner { 1, 2.5, "three" };
    // Holds an array inside an array, an empty array, a bool and a void, so array parsing is
    // exercised recursively.
    juce::Array<juce::var> outer { juce::var (inner), juce::var (juce::Array<juce::var>()), true, juce::var() };
    root.setProperty ("arrays", outer, nullptr);

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", "stretch" + juce::String (i + 1), nullptr);
        param.setProperty ("value", i * 0.25, nullptr);
        juce::ValueTree grandChild ("ENV");
        grandChild.setProperty ("x", i, nullptr);
        param.appendChild (grandChild, nullptr);
        root.appendChild (param, nullptr);
    }
    root.appendChild (juce::ValueTree ("FISH"), nullptr);
    return root;
}

// A chain of nodes, the deepest one at depth numLevels - 1 (the root is depth 0).
juce::ValueTree makeChain (int numLevels, bool deepestHasProperty)
{
    // Depth counts from the root at 0, so makeChain (33, false) puts its deepest node at depth 32,
    // which is accepted.
    juce::ValueTree root ("N");
    auto current = root;
    for (int i = 1; i < numLevels; ++i)
    {
        juce::ValueTree child ("N");
        current.appendChild (child, nullptr);
        current = child;
    }
    // A property counts one level below its node: makeChain (33, true) has its deepest node at 32
    // and its property at 33, which is refused.
    if (deepestHasProperty)
        current.setProperty ("p", 1, nullptr);
    return root;
}

juce::var makeNestedArrays (int levels)
{
    // Each pass wraps the previous value in a one-element array. The property sits at depth 1, so
    // 31 levels put the int 7 at depth 32 and 32 levels put it at depth 33.
    juce::var v (7);
    for (int i = 0; i < levels; ++i)
        v = juce::Array<juce::var> { v };
    return v;
}

// A large zero-filled block that costs only what is written to it. Reading untouched
// anonymous memory maps the kernel's zero page; asking for huge pages makes that one fault
// per 2 MiB instead of per 4 KiB, which keeps scanning 250 MiB fast.
class ZeroFilledBlock
{
public:
    // Tries an anonymous private mapping first; MADV_HUGEPAGE is only advice and its result is
    // ignored, so the block works either way.
    explicit ZeroFilledBlock (std::size_t size) : bytes (size)
    {
       #if defined (__linux__)
        void* p = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
        {
            ::madvise (p, bytes, MADV_HUGEPAGE);
            memory = static_cast<std::uint8_t*> (p);
            mapped = true;
            return;
        }
       #endif
        // calloc is the fallback off Linux or when mmap fails; data() may then be null, which the
        // size-limit test asserts against.
        memory = static_cast<std::uint8_t*> (std::calloc (bytes, 1));
    }

    // mapped records which allocator owns the memory, so the matching release is used.
    ~ZeroFilledBlock()
    {
       #if defined (__linux__)
        if (mapped)
        {
            ::munmap (memory, bytes);
            return;
        }
       #endif
        std::free (memory);
    }

    // A copy would release the same memory twice, so copying is deleted.
    ZeroFilledBlock (const ZeroFilledBlock&) = delete;
    ZeroFilledBlock& operator= (const ZeroFilledBlock&) = delete;

    std::uint8_t* data() noexcept { return memory; }

private:
    std::size_t bytes;
    std::uint8_t* memory = nullptr;
    bool mapped = false;
};

// Builds n copies of c for the 128- and 129-byte name limits.
juce::String repeated (char c, int n) { return juce::String::repeatedString (juce::String::charToString (c), n); }
} // namespace

// Every framework-written tree must pass both checks with its full length and read back
// equivalent, so the validator refuses nothing the writer makes.
TEST (BinaryTreeValidator, TreesWrittenByTheFrameworkPass)
{
    struct Case { const char* what; juce::ValueTree tree; };
    std::vector<Case> cases;
    cases.push_back ({ "bare root", juce::ValueTree ("KESTRIMON") });
    cases.push_back ({ "rich tree", makeRichTree() });
    cases.push_back ({ "a child of every level", makeChain (6, true) });

    for (const auto& c : cases)
    {
        const auto bytes = writeTree (c.tree);
        const auto length = BinaryTreeValidator::checkHostStateBlock (bytes.data(), (int) bytes.size());
        ASSERT_TRUE (length.has_value()) << c.what;
        EXPECT_EQ (*length, bytes.size()) << c.what;
        EXPECT_TRUE (juce::ValueTree::readFromData (bytes.data(), *length).isEquivalentTo (c.tree)) << c.what;
        // With no trailing bytes, the preset check must agree with the host check, length
        // included.
        EXPECT_EQ (BinaryTreeValidator::checkPresetStateBlock (bytes.data(), bytes.size()), length) << c.what;
    }
}

TEST (BinaryTreeValidator, BlockSizeAndPointerLimits)
{
    const auto tree = writeTree (juce::ValueTree ("T")); // "T\0", 0 properties, 0 children: 4 bytes
    ASSERT_EQ (tree.size(), 4u);

    // A null pointer, a negative or zero length, and a block cut inside the tree are refused by
    // both entries.
    EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (nullptr, 4));
    EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (tree.data(), -1));
    EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (tree.data(), 0));
    EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (tree.data(), 2));
    EXPECT_FALSE (BinaryTreeValidator::checkPresetStateBlock (nullptr, 4));
    EXPECT_FALSE (BinaryTreeValidator::checkPresetStateBlock (tree.data(), 2));

    // Three bytes is the smallest block looked at; these three hold no type name.
    const Bytes threeZeros { 0, 0, 0 };
    EXPECT_FALSE (hostAccepts (threeZeros));
    // ...which is also what the framework writes for an invalid (empty) tree.
    EXPECT_EQ (writeTree (juce::ValueTree()), threeZeros);
}

TEST (BinaryTreeValidator, LargestBlockIsCheckedAndOneMoreByteIsRefused)
{
    // The tree is copied to the front of a zero-filled block one byte larger than maxBlockSize.
    constexpr std::size_t largest = BinaryTreeValidator::maxBlockSize;
    const auto tree = writeTree (makeRichTree());

    ZeroFilledBlock zeros (largest + 1);
    auto* block = zeros.data();
    ASSERT_NE (block, nullptr);
    std::memcpy (block, tree.data(), tree.size());

    // Everything after the tree is zero, so the host check accepts the block and returns only the
    // tree's length.
    EXPECT_EQ (BinaryTreeValidator::checkHostStateBlock (block, (int) largest), tree.size());
    // One byte over the limit is refused by both entries even though that byte is zero.
    EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (block, (int) largest + 1));
    EXPECT_FALSE (BinaryTreeValidator::checkPresetStateBlock (block, largest + 1));

    // The padding is scanned all the way: a non-zero last byte refuses the block.
    block[largest - 1] = 1;
    EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (block, (int) largest));
    // The preset check ignores trailing bytes, so the non-zero last byte does not affect it.
    EXPECT_EQ (BinaryTreeValidator::checkPresetStateBlock (block, largest), tree.size());
}

TEST (BinaryTreeValidator, TrailingBytes)
{
    const auto tree = writeTree (makeRichTree());

    struct Case { const char* what; Bytes tail; bool hostAccepts; };
    // A second valid tree after the first still counts as non-zero trailing bytes for the host
    // check.
    const Case cases[] = {
        { "no tail", {}, true },
        { "16 zero bytes", Bytes (16, 0), true },
        { "4,097 zero bytes (crosses a scan chunk)", Bytes (4097, 0), true },
        { "one byte 0x01", { 0x01 }, false },
        { "zeros then 0x01", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01 }, false },
        { "a second tree", writeTree (juce::ValueTree ("T")), false },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh copy, so each tail is appended to an untouched tree.
        auto block = tree;
        block.insert (block.end(), c.tail.begin(), c.tail.end());
        const auto host = BinaryTreeValidator::checkHostStateBlock (block.data(), (int) block.size());
        EXPECT_EQ (host.has_value(), c.hostAccepts) << c.what;
        if (host.has_value())
        {
            // The accepted length is the tree's own, so trailing zeros are never counted.
            EXPECT_EQ (*host, tree.size()) << c.what;
        }

        // The container's block ignores what follows the tree.
        EXPECT_EQ (BinaryTreeValidator::checkPresetStateBlock (block.data(), block.size()), tree.size()) << c.what;
    }
}

// Each pair of cases sits one step either side of a limit, using framework-written trees so that
// only the limit under test changes.
TEST (BinaryTreeValidator, TreeShapeLimits)
{
    struct Case { const char* what; std::function<juce::ValueTree()> make; bool valid; };

    auto rootWithProperties = [] (int n)
    {
        juce::ValueTree root ("T");
        for (int i = 0; i < n; ++i)
            root.setProperty ("p" + juce::String (i), i, nullptr);
        return root;
    };
    auto rootWithChildren = [] (int n)
    {
        juce::ValueTree root ("T");
        // Starts at 1 because the root counts as a node: rootWithChildren (8192) makes 8,191
        // children plus the root, 8,192 nodes in all.
        for (int i = 1; i < n; ++i)
            root.appendChild (juce::ValueTree ("C"), nullptr);
        return root;
    };
    auto twoLevelTree = [] (int childrenPerBranch) // 1 + 2 + 2 × childrenPerBranch nodes
    {
        juce::ValueTree root ("T");
        for (int b = 0; b < 2; ++b)
        {
            juce::ValueTree branch ("B");
            for (int i = 0; i < childrenPerBranch; ++i)
                branch.appendChild (juce::ValueTree ("L"), nullptr);
            root.appendChild (branch, nullptr);
        }
        return root;
    };
    // 32 arrays of n elements: 32 × (n + 1) values in all.
    auto rootWithArrays = [] (int numArrays, int elementsPerArray)
    {
        // For example, 32 arrays of 2,047 elements give 32 × 2,048 = 65,536 values, since each
        // array counts as a value too.
        juce::ValueTree root ("T");
        juce::Array<juce::var> elements;
        for (int i = 0; i < elementsPerArray; ++i)
            elements.add (i & 1);
        for (int a = 0; a < numArrays; ++a)
            root.setProperty ("a" + juce::String (a), elements, nullptr);
        return root;
    };
    auto rootWithOneValue = [] (const juce::var& v)
    {
        juce::ValueTree root ("T");
        root.setProperty ("p", v, nullptr);
        return root;
    };

    // Worked numbers: twoLevelTree (4095) makes 1 + 2 + 8,190 = 8,193 nodes and twoLevelTree
    // (4094) makes 8,191. rootWithArrays (32, 2047) gives exactly 65,536 values, and one more
    // property makes 65,537. A single array may hold 2,048 elements but not 2,049, and names may
    // run to 128 bytes but not 129.
    const Case cases[] = {
        { "1,024 properties", [=] { return rootWithProperties (1024); }, true },
        { "1,025 properties", [=] { return rootWithProperties (1025); }, false },
        { "8,192 nodes", [=] { return rootWithChildren (8192); }, true },
        { "8,193 nodes", [=] { return rootWithChildren (8193); }, false },
        { "8,193 nodes over two levels", [=] { return twoLevelTree (4095); }, false },
        { "8,191 nodes over two levels", [=] { return twoLevelTree (4094); }, true },
        { "node at depth 32", [] { return makeChain (33, false); }, true },
        { "node at depth 33", [] { return makeChain (34, false); }, false },
        { "property at depth 33", [] { return makeChain (33, true); }, false },
        { "property at depth 32", [] { return makeChain (32, true); }, true },
        { "array elements down to depth 32", [=] { return rootWithOneValue (makeNestedArrays (31)); }, true },
        { "array elements at depth 33", [=] { return rootWithOneValue (makeNestedArrays (32)); }, false },
        { "65,536 values", [=] { return rootWithArrays (32, 2047); }, true },
        { "65,537 values", [=] { auto t = rootWithArrays (32, 2047); t.setProperty ("x", 1, nullptr); return t; }, false },
        { "array of 2,048", [=] { return rootWithArrays (1, 2048); }, true },
        { "array of 2,049", [=] { return rootWithArrays (1, 2049); }, false },
        { "type name of 128 bytes", [] { return juce::ValueTree (repeated ('t', 128)); }, true },
        { "type name of 129 bytes", [] { return juce::ValueTree (repeated ('t', 129)); }, false },
        { "property name of 128 bytes", [] { juce::ValueTree t ("T"); t.setProperty (repeated ('p', 128), 1, nullptr); return t; }, true },
        { "property name of 129 bytes", [] { juce::ValueTree t ("T"); t.setProperty (repeated ('p', 129), 1, nullptr); return t; }, false },
        { "double 2,147,483,647", [=] { return rootWithOneValue (2147483647.0); }, true },
        { "double 3,000,000,000", [=] { return rootWithOneValue (3.0e9); }, false },
        { "double -3,000,000,000", [=] { return rootWithOneValue (-3.0e9); }, false },
        { "double NaN", [=] { return rootWithOneValue (std::numeric_limits<double>::quiet_NaN()); }, false },
        { "double infinity", [=] { return rootWithOneValue (std::numeric_limits<double>::infinity()); }, false },
    };

    for (const auto& c : cases)
    {
        // Every block here comes from the framework's writer, so a refusal can only come from a
        // limit and not from malformed bytes.
        const auto bytes = writeTree (c.make());
        EXPECT_EQ (hostAccepts (bytes), c.valid) << c.what;
    }
}

// Each name is tried both as a property name and as the type name, so both must follow one UTF-8
// rule. A name must be non-empty and well formed, with no overlong form, surrogate, code point
// above U+10FFFF, stray continuation byte or cut-off sequence.
TEST (BinaryTreeValidator, NameRules)
{
    struct Case { const char* what; Bytes name; bool valid; };
    const Case cases[] = {
        { "plain", { 'a', 0 }, true },
        { "empty", { 0 }, false },
        { "emoji F0 9F 98 80", { 'a', 0xF0, 0x9F, 0x98, 0x80, 0 }, true },
        { "overlong NUL C0 80", { 'a', 0xC0, 0x80, 0 }, false },
        { "surrogate ED A0 80", { 'a', 0xED, 0xA0, 0x80, 0 }, false },
        { "above U+10FFFF F4 90 80 80", { 'a', 0xF4, 0x90, 0x80, 0x80, 0 }, false },
        { "lone continuation 80", { 0x80, 0 }, false },
        { "truncated sequence", { 'a', 0xE2, 0x82, 0 }, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (hostAccepts (nodeWithPropertyName (c.name)), c.valid) << "property name: " << c.what;
        // A bare node: the name under test, then zero properties and zero children.
        EXPECT_EQ (hostAccepts (ByteWriter().raw (c.name).count (0).count (0).bytes), c.valid) << "type name: " << c.what;
    }

    // A name whose terminator never comes: the block ends inside it.
    EXPECT_FALSE (hostAccepts ({ 'a', 'b', 'c', 'd' }));
}

TEST (BinaryTreeValidator, ValueRules)
{
    // value writes bytes as they stand. string writes a size count of the content length plus one,
    // then marker 5 and the content, so the size includes the marker.
    auto value = [] (std::initializer_list<int> b) { return ByteWriter().raw (b).bytes; };
    auto string = [] (const Bytes& content) { return ByteWriter().count ((int) content.size() + 1).raw ({ 5 }).raw (content).bytes; };

    struct Case { const char* what; Bytes valueBytes; bool valid; };
    // Each value starts with its compressed size, which covers the marker and payload. Fixed-size
    // kinds must declare exactly their size, so the int, int64, bool, double and undefined cases
    // with other sizes fail. The size-byte cases check the count encoding itself: a negative, too
    // wide or above-int size is refused, while a wider-than-needed but in-range encoding passes.
    const Case cases[] = {
        { "void", value ({ 0 }), true },
        { "int", value ({ 1, 5, 1, 1, 2, 3, 4 }), true },
        { "int with size 6", value ({ 1, 6, 1, 1, 2, 3, 4, 0 }), false },
        { "int with size 4", value ({ 1, 4, 1, 1, 2, 3 }), false },
        { "bool true", value ({ 1, 1, 2 }), true },
        { "bool false", value ({ 1, 1, 3 }), true },
        { "bool with size 2", value ({ 1, 2, 2, 0 }), false },
        { "undefined", value ({ 1, 1, 9 }), true },
        { "undefined with payload", value ({ 1, 2, 9, 0 }), false },
        { "marker 0", value ({ 1, 1, 0 }), false },
        { "marker 10", value ({ 1, 1, 10 }), false },
        { "int64", value ({ 1, 9, 6, 1, 2, 3, 4, 5, 6, 7, 8 }), true },
        { "int64 with size 8", value ({ 1, 8, 6, 1, 2, 3, 4, 5, 6, 7 }), false },
        { "double with size 5", value ({ 1, 5, 4, 0, 0, 0, 0 }), false },
        { "empty string", string ({ 0 }), true },
        { "string", string ({ 'h', 'i', 0 }), true },
        { "string of size 1 (no zero byte)", value ({ 1, 1, 5 }), false },
        { "string with a zero inside", string ({ 'h', 0, 'i', 0 }), false },
        { "string without its zero", string ({ 'h', 'i' }), false },
        { "string with a surrogate", string ({ 0xED, 0xA0, 0x80, 0 }), false },
        { "string longer than 128 bytes", string ([] { Bytes b (1000, 'x'); b.push_back (0); return b; }()), true },
        { "empty binary block", value ({ 1, 1, 8 }), true },
        { "binary block", value ({ 1, 4, 8, 0, 0, 255 }), true },
        { "empty array", value ({ 1, 2, 7, 0 }), true },
        { "array of one int", value ({ 1, 10, 7, 1, 1, 1, 5, 1, 0, 0, 0, 0 }), true },
        { "array count larger than its bytes", value ({ 1, 3, 7, 1, 5 }), false },
        { "array element overruns the array", value ({ 1, 9, 7, 1, 1, 1, 5, 1, 0, 0, 0, 0 }), false },
        { "array shorter than its size", value ({ 1, 5, 7, 1, 1, 0, 0 }), false },
        { "array count running past the array", value ({ 1, 2, 7, 1, 1 }), false },
        { "size byte 0x81 (negative)", value ({ 0x81, 1, 2 }), false },
        { "size byte 5 (too wide)", value ({ 5, 1, 0, 0, 0, 0, 2 }), false },
        { "size 2^31 (above int range)", value ({ 4, 0, 0, 0, 0x80, 2 }), false },
        { "non-minimal size bytes", value ({ 4, 1, 0, 0, 0, 2 }), true },
        { "size beyond the block", value ({ 2, 0, 1, 8 }), false },
    };

    for (const auto& c : cases)
    {
        // Wraps the bytes in node T so the value is the only part that changes.
        const auto block = nodeWithValue (c.valueBytes);
        const auto host = BinaryTreeValidator::checkHostStateBlock (block.data(), (int) block.size());
        EXPECT_EQ (host.has_value(), c.valid) << c.what;
        if (host.has_value())
        {
            // These blocks have no padding, so an accepted length must be the whole block, and the
            // framework must read exactly that far.
            EXPECT_EQ (*host, block.size()) << c.what;
            EXPECT_TRUE (frameworkReadsExactly (block.data(), *host)) << c.what;
        }
    }

    // Property and child counts follow the same count rule.
    EXPECT_FALSE (hostAccepts (ByteWriter().name ("T").raw ({ 0x81, 1 }).count (0).bytes));
    // Here the child count is the malformed one; the line before puts it in the property count.
    EXPECT_FALSE (hostAccepts (ByteWriter().name ("T").count (0).raw ({ 0x81, 1 }).bytes));
    // A count whose leading byte is 5 is too wide, as in the value case with the same byte.
    EXPECT_FALSE (hostAccepts (ByteWriter().name ("T").raw ({ 5, 0, 0, 0, 0, 0 }).count (0).bytes));
}

// Strings and binary blocks are limited to a value size of 32 MiB (marker included).
TEST (BinaryTreeValidator, LargeValueLimits)
{
    constexpr int limit = BinaryTreeValidator::maxStringOrBlockSize;

    struct Case { const char* what; int marker; int size; bool valid; };
    const Case cases[] = {
        { "string at the limit", 5, limit, true },
        { "string one byte over", 5, limit + 1, false },
        { "binary block at the limit", 8, limit, true },
        { "binary block one byte over", 8, limit + 1, false },
    };

    // One buffer reused for every case: faulting in 32 MiB of fresh pages is the slow part.
    Bytes block;
    block.reserve ((size_t) limit + 64);

    for (const auto& c : cases)
    {
        // Writes the size count and the marker, leaving c.size - 1 payload bytes to append, so the
        // declared size covers marker and payload.
        block = ByteWriter().name ("T").count (1).name ("p").count (c.size).raw ({ c.marker }).bytes;
        // Fills the payload with 'x'; for a string the last payload byte then becomes its zero
        // terminator.
        block.resize (block.size() + (size_t) c.size - 1, (std::uint8_t) 'x');
        if (c.marker == 5)
            block.back() = 0;
        block.push_back (0); // no children

        EXPECT_EQ (hostAccepts (block), c.valid) << c.what;
    }
}

TEST (BinaryTreeValidator, EveryTruncationIsRefused)
{
    const auto tree = writeTree (makeRichTree());

    // Every proper prefix is refused, from the empty block up to one byte short of the whole tree.
    for (std::size_t length = 0; length < tree.size(); ++length)
    {
        // An exactly sized copy, so that any read past the end lands outside the allocation.
        const Bytes prefix (tree.begin(), tree.begin() + (std::ptrdiff_t) length);
        EXPECT_FALSE (BinaryTreeValidator::checkPresetStateBlock (prefix.data(), prefix.size())) << length;
        EXPECT_FALSE (BinaryTreeValidator::checkHostStateBlock (prefix.data(), (int) prefix.size())) << length;
    }
}

// Random byte changes of a valid tree: the check must never crash, and whatever it accepts
// must be read by the framework's reader to exactly the checked length.
TEST (BinaryTreeValidator, RandomCorruptionsNeverReachTheReaderMalformed)
{
    const auto tree = writeTree (makeRichTree());
    // A fixed seed makes a failure repeat at the same iteration number.
    std::mt19937 random (20261214);
    int accepted = 0;

    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        auto block = tree;
        // One to four changes per block, each at a random position.
        const int numChanges = 1 + (int) (random() % 4);

        for (int c = 0; c < numChanges; ++c)
        {
            const auto at = random() % block.size();
            switch (random() % 3)
            {
                // Three kinds of change: flip one bit, store a random byte, or store 0 or 0xFF.
                case 0:  block[at] ^= (std::uint8_t) (1u << (random() % 8)); break;
                case 1:  block[at] = (std::uint8_t) random(); break;
                default: block[at] = (std::uint8_t) (random() % 2 == 0 ? 0 : 0xFF); break;
            }
        }

        // About one block in eight is resized to between 3 and size + 2 bytes, zero-padded when it
        // grows, so truncations and zero tails are mixed in.
        if (random() % 8 == 0)
            block.resize (3 + random() % block.size(), 0);

        const auto length = BinaryTreeValidator::checkHostStateBlock (block.data(), (int) block.size());

        if (length)
        {
            ++accepted;
            // An accepted length may never exceed the block, and the framework must consume
            // exactly that many bytes.
            ASSERT_LE (*length, block.size());
            ASSERT_TRUE (frameworkReadsExactly (block.data(), *length)) << "iteration " << iteration;
        }
    }

    // Flips inside payloads (blob bytes, numbers, name letters) keep the tree valid, so a
    // healthy share must pass; otherwise this loop would not be testing the reader at all.
    EXPECT_GT (accepted, 100);
}
