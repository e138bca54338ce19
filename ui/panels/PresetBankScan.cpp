/*
 * Builds the list of presets under a bank folder, each with its description and category. The walk
 * collects every regular preset file path first. Each file then takes its own stored description
 * from a description file, read once per scan and hashed by key. Its factory description and
 * category come from a factory-bank index: the scanned bank's own, or else the one at its parent
 * folder or at the factory root, each built once. The entries are finally sorted in natural order.
 * The cancel test is polled before every folder and every file.
 */
#include "ui/panels/PresetBankScan.h"

#include "builder/ContentLocations.h"
#include "state/PresetDescriptions.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace
{
/** A table's entries hashed by their exact keys: a bank of thousands of presets must not search
    its description file linearly for each one, and two presets whose names differ only in case
    keep their own entries. */
using KeyedTexts = std::unordered_map<juce::String, juce::String>;

// With duplicate keys, insert_or_assign makes the later table entry win.
KeyedTexts hashed (const DescriptionTable& table)
{
    KeyedTexts map;
    for (const auto& [key, value] : table.getEntries())
        map.insert_or_assign (key, value);
    return map;
}

// One folder's factory-bank index, split into two exact-key maps so each preset costs two hash
// lookups.
struct BankIndex
{
    KeyedTexts descriptions, categories;

    explicit BankIndex (const juce::File& folder)
    {
        const auto index = loadFactoryBankIndex (folder);
        descriptions = hashed (index.descriptions);
        categories = hashed (index.categories);
    }

    // True when the index knows the key in either map. This decides whether the scanned bank's own
    // index answers for a preset.
    bool has (const juce::String& key) const { return descriptions.count (key) != 0 || categories.count (key) != 0; }
};

juce::String lookUp (const KeyedTexts& map, const juce::String& key)
{
    const auto found = map.find (key);
    return found != map.end() ? found->second : juce::String();
}

// The extension test ignores case, so "A.KTPRESET" counts. The rest of the name is free.
bool isPresetFileName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".ktpreset") || name.endsWithIgnoreCase (".ktsound");
}

/** Every regular preset file below root, by full path (see the header for what is left out). */
bool collectPresetFiles (const juce::String& root, const std::function<bool()>& shouldCancel, juce::StringArray& files)
{
    // An explicit stack, not recursion, so deep trees cannot exhaust the call stack.
    std::vector<juce::String> pending { root };
    while (! pending.empty())
    {
        if (shouldCancel())
            return false;
        const auto folder = pending.back();
        pending.pop_back();

        // An unreadable folder is skipped, not an error; the walk still returns true.
        auto* dir = ::opendir (folder.toRawUTF8());
        if (dir == nullptr)
            continue;
        std::vector<juce::String> subFolders;
        while (auto* entry = ::readdir (dir))
        {
            // Skipping names that start with "." also keeps hidden folders off the stack, so
            // nothing below them is visited.
            if (entry->d_name[0] == '.')
                continue; // hidden, and "." and ".."
            const auto name = juce::String::fromUTF8 (entry->d_name);
            const auto path = folder + "/" + name;
            struct stat info {};
            // lstat reports a symbolic link as a link. It is then neither S_ISDIR nor S_ISREG, so
            // links are never followed or listed.
            if (::lstat (path.toRawUTF8(), &info) != 0)
                continue;
            if (S_ISDIR (info.st_mode))
                subFolders.push_back (path);
            else if (S_ISREG (info.st_mode) && isPresetFileName (name))
                files.add (path);
        }
        ::closedir (dir);
        // Depth first, in the order the folder lists them; the result is sorted anyway.
        pending.insert (pending.end(), subFolders.rbegin(), subFolders.rend());
    }
    return true;
}

/** path's part below folder with '/' separators, or nothing when it is not below it. */
std::optional<juce::String> pathBelow (const juce::String& path, const juce::String& folder)
{
    // Trailing slashes are trimmed and one is added back. So "/a/" and "/a" give the same result,
    // and "/ab/x" is not below "/a". For example, "/a/b/c" below "/a/" gives "b/c".
    if (folder.isEmpty() || ! path.startsWith (folder.trimCharactersAtEnd ("/") + "/"))
        return std::nullopt;
    return path.substring (folder.trimCharactersAtEnd ("/").length() + 1);
}

int digitRunEnd (const juce::String& s, int i) noexcept
{
    // Returns the index just past the digit run starting at i, or i itself when s[i] is not a
    // digit.
    while (i < s.length() && juce::CharacterFunctions::isDigit (s[i]))
        ++i;
    return i;
}
} // namespace

bool PresetBankEntry::matchesSearch (const juce::String& query) const
{
    return query.isEmpty() || relativePath.containsIgnoreCase (query) || description.containsIgnoreCase (query)
           || category.containsIgnoreCase (query);
}

int compareNaturally (const juce::String& a, const juce::String& b) noexcept
{
    // i and j advance separately, because digit runs of different lengths can compare equal in
    // value.
    int i = 0, j = 0;
    while (i < a.length() && j < b.length())
    {
        const auto ca = a[i], cb = b[j];
        if (juce::CharacterFunctions::isDigit (ca) && juce::CharacterFunctions::isDigit (cb))
        {
            const auto endA = digitRunEnd (a, i), endB = digitRunEnd (b, j);
            auto startA = i, startB = j;
            // The loop stops one short of the run's end, so "000" keeps a single "0" and zero
            // still has one significant digit.
            while (startA < endA - 1 && a[startA] == '0')
                ++startA;
            while (startB < endB - 1 && b[startB] == '0')
                ++startB;
            // More significant digits is the larger value; equal lengths compare digit by digit.
            if (endA - startA != endB - startB)
                return (endA - startA) < (endB - startB) ? -1 : 1;
            for (int k = 0; k < endA - startA; ++k)
                if (a[startA + k] != b[startB + k])
                    return a[startA + k] < b[startB + k] ? -1 : 1;
            // Equal values tie-break on the raw run length. For "x2" and "x02": both runs have one
            // significant digit, "2". The raw runs are 1 and 2 long, so the result is -1.
            if (endA - i != endB - j)
                return (endA - i) < (endB - j) ? -1 : 1; // "x2" before "x02"
            i = endA;
            j = endB;
            continue;
        }
        const auto la = juce::CharacterFunctions::toLowerCase (ca), lb = juce::CharacterFunctions::toLowerCase (cb);
        if (la != lb)
            return la < lb ? -1 : 1;
        ++i;
        ++j;
    }
    // Once one side runs out, the shorter remainder sorts first, so "a" comes before "a1". Equal
    // remainders give 0.
    return (a.length() - i) == (b.length() - j) ? 0 : (a.length() - i) < (b.length() - j) ? -1 : 1;
}

PresetBankScanResult scanPresetFolder (const juce::File& folder, const std::function<bool()>& shouldCancel,
                                       std::optional<juce::File> factoryRootOverride)
{
    // A null shouldCancel never cancels.
    const auto cancelled = [&] { return shouldCancel && shouldCancel(); };
    PresetBankScanResult result;
    // Both early returns leave folderExists false, as does every {} below. Only a completed walk
    // sets it.
    if (cancelled())
        return result;
    if (! folder.isDirectory())
        return result;

    const auto root = folder.getFullPathName();
    // The scanned folder's own index is always built, even when no preset ends up using it.
    const BankIndex bankIndex (folder);
    const auto factoryRoot = factoryRootOverride.value_or (getFactoryPresetsFolder());
    const auto factoryPath = factoryRoot.getFullPathName();

    // Keyed by full path, so presets that share a description file cause a single read.
    std::map<juce::String, KeyedTexts> descriptionCache;
    std::map<juce::String, BankIndex> indexCache;

    juce::StringArray files;
    if (! collectPresetFiles (root, cancelled, files))
        return {};

    result.entries.reserve ((size_t) files.size());
    for (const auto& path : files)
    {
        if (cancelled())
            return {};

        const juce::File file (path);
        PresetBankEntry entry;
        entry.file = path;
        entry.name = file.getFileNameWithoutExtension();
        entry.relativePath = pathBelow (path, root).value_or (file.getFileName());

        const auto location = getPresetDescriptionLocation (file, factoryRoot);
        auto cached = descriptionCache.find (location.file.getFullPathName());
        if (cached == descriptionCache.end())
        {
            DescriptionTable table;
            // A failed read leaves the table empty. Those presets still get listed, with only
            // their factory descriptions.
            if (! readDescriptionsFile (location.file, table))
                table.clear();
            cached = descriptionCache.emplace (location.file.getFullPathName(), hashed (table)).first;
        }

        const auto belowFactory = pathBelow (path, factoryPath);
        // Presets under the factory root are indexed at that root. Any other preset is indexed in
        // the folder that holds it.
        const auto bankRoot = belowFactory ? factoryPath : file.getParentDirectory().getFullPathName();
        const auto relativeKey = entry.relativePath;
        const BankIndex* index = &bankIndex;
        auto indexKey = relativeKey;
        // Another index is consulted only when the scanned bank's index lacks the key. For
        // example, root "/B" with "/B/sub/p.ktpreset": if "/B" lacks "sub/p.ktpreset", then
        // "/B/sub"'s index is asked for "p.ktpreset".
        if (bankRoot != root && ! bankIndex.has (relativeKey))
        {
            auto found = indexCache.find (bankRoot);
            if (found == indexCache.end())
                found = indexCache.emplace (bankRoot, BankIndex (juce::File (bankRoot))).first;
            index = &found->second;
            indexKey = pathBelow (path, bankRoot).value_or (file.getFileName());
        }

        entry.factoryDescription = lookUp (index->descriptions, indexKey);
        entry.category = lookUp (index->categories, indexKey);
        const auto own = cached->second.find (location.key);
        // A stored description, even an empty one, takes precedence over the factory text.
        entry.description = own != cached->second.end() ? own->second : entry.factoryDescription;
        result.entries.push_back (std::move (entry));
    }

    std::sort (result.entries.begin(), result.entries.end(), [] (const PresetBankEntry& x, const PresetBankEntry& y) {
        const auto order = compareNaturally (x.relativePath, y.relativePath);
        // Case-only ties fall back to code-point order, so "Hall" sorts before "hall" and
        // std::sort gets a strict weak order.
        return order != 0 ? order < 0 : x.relativePath < y.relativePath; // a strict order for ties in case
    });
    result.folderExists = true;
    return result;
}
