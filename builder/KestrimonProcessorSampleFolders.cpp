#include "builder/ContentLocations.h"
#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "core/Utf8.h"

namespace
{
constexpr const char* legacyFolderFileName = "ImpulseFolder.txt";

/** The single folder older versions remembered, or an empty string. Only a small, complete,
    NUL-free, well-formed UTF-8 file is trusted; anything else reads as empty. */
juce::String readLegacyImpulseFolder()
{
    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Kestrimon Tarnwell/RecentSounds.json")
                          .getSiblingFile (legacyFolderFileName);

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    const auto length = in.getTotalLength();
    if (length < 1 || length > 65536)
        return {};

    juce::MemoryBlock bytes ((size_t) length);
    if (in.read (bytes.getData(), (int) length) != (int) length || ! in.isExhausted())
        return {};
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (bytes[i] == 0)
            return {};
    if (! isValidUtf8 (bytes.getData(), (int) bytes.getSize()))
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()).trim();
}

bool holdsLineBreakOrTab (const juce::String& path)
{
    return path.containsAnyOf ("\r\n\t");
}
} // namespace

void KestrimonProcessor::loadSampleFolderSelection()
{
    SampleFolderList list;
    list.load();

    if (list.selectionSet)
    {
        setSampleFolders (list.activeFolders, false);
        return;
    }

    // An older version remembered a single folder: take it over once, and remember it.
    const auto candidate = readLegacyImpulseFolder();
    if (candidate.startsWithChar ('/') && ! holdsLineBreakOrTab (candidate))
    {
        setSampleFolder (resolveSampleFolderPath (candidate), true);
        return;
    }

    // No chosen selection: follow the installed expansion's folders.
    defaultFoldersInUse = true;
    if (! list.activeFolders.empty())
        setSampleFolderList (list.activeFolders);
}

void KestrimonProcessor::setSampleFolderList (const std::vector<juce::String>& folders)
{
    folderList = folders;
    firstFolder = folders.empty() ? juce::String() : folders.front();
    foundFileCount = 0;
    scanPending = true;
    scanMessage.clear();
    ++scanRequestCount;
}

void KestrimonProcessor::setSampleFolders (const std::vector<juce::String>& folders, bool remember)
{
    std::vector<juce::String> kept;
    for (const auto& f : folders)
        if (f.isNotEmpty() && ! holdsLineBreakOrTab (f) && ! containsFolderPath (kept, f))
            kept.push_back (f);

    {
        const juce::ScopedLock sl (cornersLock);
        defaultFoldersInUse = false;
        setSampleFolderList (kept);
        if (remember)
            foldersToRemember = kept;
    }
    wakeBuilderThread();
}

void KestrimonProcessor::setSampleFolder (const juce::String& folder, bool remember)
{
    setSampleFolders (folder.isEmpty() ? std::vector<juce::String>() : std::vector<juce::String> { folder }, remember);
}

std::vector<juce::String> KestrimonProcessor::getSampleFolders() const
{
    const juce::ScopedLock sl (cornersLock);
    return folderList;
}

bool KestrimonProcessor::isUsingDefaultSampleFolders() const
{
    const juce::ScopedLock sl (cornersLock);
    return defaultFoldersInUse;
}

void KestrimonProcessor::rememberPendingSampleFolders()
{
    std::optional<std::vector<juce::String>> folders;
    {
        const juce::ScopedLock sl (cornersLock);
        folders.swap (foldersToRemember);
    }
    // The store lock is taken after, never while holding, the corners lock.
    if (folders.has_value())
    {
        const juce::ScopedLock storeLock (getSampleFoldersLock());
        SampleFolderList list;
        const auto message = list.setFolders (*folders);
        const juce::ScopedLock sl (cornersLock);
        scanMessage = message;
    }
}
