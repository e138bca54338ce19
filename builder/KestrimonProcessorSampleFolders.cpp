/*
 * Keeps the list of sample folders, scans them in time slices and hands random files from the scan
 * to corners. The setters replace the list under cornersLock, bump scanRequestCount and wake the
 * builder thread. scanSampleFolders runs one step on the thread that polls threadShouldExit: it
 * refreshes the default folders, stores a remembered list, advances the scan, then serves
 * randomise requests. A finished scan is kept only if scanRequestCount still equals the request it
 * began with, so a newer list discards it. Random picks wait until completedScanRequest catches up
 * with scanRequestCount.
 */
#include "builder/ContentLocations.h"
#include "builder/SampleFolderList.h"
#include "builder/SampleFolderScan.h"
#include "core/KestrimonProcessor.h"
#include "core/Utf8.h"
#include "platform/UserFolders.h"

#include <algorithm>

namespace
{
constexpr const char* legacyFolderFileName = "ImpulseFolder.txt";

/** The single folder older versions remembered, or an empty string. Only a small, complete,
    NUL-free, well-formed UTF-8 file is trusted; anything else reads as empty. */
juce::String readLegacyImpulseFolder()
{
    const auto file = getUserSettingsFileToRead (getUserSettingsBaseFolder()
                                                     .getChildFile ("Kestrimon Tarnwell")
                                                     .getChildFile (legacyFolderFileName));

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    const auto length = in.getTotalLength();
    // An empty file, or one over 64 KiB, reads as empty.
    if (length < 1 || length > 65536)
        return {};

    juce::MemoryBlock bytes ((size_t) length);
    // A short read, or bytes left after the length reported at open, rejects the file, so a file
    // that changes while it is read is not taken.
    if (in.read (bytes.getData(), (int) length) != (int) length || ! in.isExhausted())
        return {};
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (bytes[i] == 0)
            return {};
    if (! isValidUtf8 (bytes.getData(), (int) bytes.getSize()))
        return {};

    // trim drops surrounding whitespace, such as a trailing newline left by a text editor.
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()).trim();
}

bool holdsLineBreakOrTab (const juce::String& path)
{
    // Paths holding CR, LF or tab are refused by every caller that accepts folders.
    return path.containsAnyOf ("\r\n\t");
}
} // namespace

// The order of precedence is a saved selection, then a legacy single folder, then the default
// folders. A saved selection is applied with remember false because it is already stored.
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
    // Only a path starting with '/' is accepted, so a value such as "C:\Samples" falls through to
    // the default folders.
    if (candidate.startsWithChar ('/') && ! holdsLineBreakOrTab (candidate))
    {
        // remember true queues the folder in foldersToRemember, and the next scan step writes it
        // through rememberSampleFolders.
        setSampleFolder (resolveSampleFolderPath (candidate), true);
        return;
    }

    // No chosen selection: follow the installed expansion's folders.
    defaultFoldersInUse = true;
    // An empty list leaves the current folder list and scan state as they are.
    if (! list.activeFolders.empty())
        setSampleFolderList (list.activeFolders);
}

// Bumping scanRequestCount makes a scan in progress stop and start over, and holds back
// serveRandomSamples until the new list has been scanned. The callers that take cornersLock call
// this while holding it.
void KestrimonProcessor::setSampleFolderList (const std::vector<juce::String>& folders)
{
    folderList = folders;
    firstFolder = folders.empty() ? juce::String() : folders.front();
    foundFileCount = 0;
    scanPending = true;
    scanMessage.clear();
    ++scanRequestCount;
}

// Empty entries, entries with control characters and entries already kept are dropped, in
// first-seen order. For example, {"/a", "", "/a", "/b"} keeps {"/a", "/b"}.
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
    // The builder thread is woken after the lock is released.
    wakeBuilderThread();
}

void KestrimonProcessor::setSampleFolder (const juce::String& folder, bool remember)
{
    // An empty folder clears the list and still turns default folders off.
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

void KestrimonProcessor::requestSampleRescan()
{
    rescanRequested.store (true);
    wakeBuilderThread();
}

void KestrimonProcessor::requestRandomSamples (int cornerMask) noexcept
{
    // Bits above the corner count are masked off: with 8 corners the mask is 0xFF, so 0x1FF
    // becomes 0xFF. fetch_or gathers requests until serveRandomSamples clears them.
    randomiseMask.fetch_or (cornerMask & ((1 << numCorners) - 1));
    wakeBuilderThread();
}

SampleFolderState KestrimonProcessor::getSampleFolderState() const
{
    const juce::ScopedLock sl (cornersLock);
    return { firstFolder, foundFileCount, scanPending, scanMessage, folderList };
}

bool KestrimonProcessor::isSampleScanPending() const
{
    const juce::ScopedLock sl (cornersLock);
    return scanPending;
}

void KestrimonProcessor::refreshDefaultSampleFolders (bool rescan)
{
    {
        const juce::ScopedLock sl (cornersLock);
        // Nothing is done while a scan of a non-empty default list is still pending, unless a
        // rescan was asked for.
        if (! defaultFoldersInUse || ! (rescan || ! scanPending || folderList.empty()))
            return;
    }

    // The file system is probed without the lock; the flag is checked again after.
    const auto defaults = getDefaultSampleFolders();

    const juce::ScopedLock sl (cornersLock);
    if (! defaultFoldersInUse)
        return;
    // An unchanged list is set again only when its finished scan found no files, so folders that
    // have since gained files get scanned.
    if (defaults != folderList)
        setSampleFolderList (defaults);
    else if (! defaults.empty() && foundFileCount == 0 && ! scanPending)
        setSampleFolderList (defaults); // the same list again: scan it afresh
}

void KestrimonProcessor::rememberSampleFolders (const std::vector<juce::String>& folders)
{
    // The store lock is taken after, never while holding, the corners lock.
    SampleFolderList list;
    // A non-empty message reports a failure to store the list and is shown through statusText
    // under fileLock.
    const auto message = list.setFolders (folders);
    if (message.isNotEmpty())
    {
        const juce::ScopedLock sl (fileLock);
        statusText = message;
    }
}

void KestrimonProcessor::advanceSampleScan (const std::vector<juce::String>& folders, int64_t request)
{
    // A new scan state is made when none exists or the list has changed. The expansion's link
    // folders are added only when the expansion folder itself is one of the chosen folders.
    if (sampleScan == nullptr || sampleScan->requestCount != request)
    {
        auto roots = folders;
        if (! folders.empty())
        {
            const auto expansion = locateExpansionFolder();
            if (expansion != juce::File() && containsFolderPath (folders, expansion.getFullPathName()))
                addExpansionLinkFolders (roots, expansion);
        }
        sampleScan = std::make_unique<SampleScanState> (request, std::move (roots));
    }

    // Each call works for at most sampleScanSliceMs and then returns; the same state resumes on
    // the next call.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + sampleScanSliceMs.load (std::memory_order_relaxed);
    const auto progress = sampleScan->advance (
        [this, request]
        {
            if (threadShouldExit())
                return true;
            const juce::ScopedLock sl (cornersLock);
            return scanRequestCount != request; // a newer list: the next pass starts over
        },
        [deadline] { return juce::Time::getMillisecondCounterHiRes() >= deadline; });

    // An unfinished scan keeps its state for the next call.
    if (progress != SampleScanState::Progress::finished)
        return;

    const auto message = sampleScan->completionMessage (! folders.empty());
    {
        const juce::ScopedLock sl (cornersLock);
        // A list that changed during the final slice throws this result away.
        if (scanRequestCount == request)
        {
            foundFiles = std::move (sampleScan->found);
            completedScanRequest = request;
            foundFileCount = (int) foundFiles.size();
            scanPending = false;
            scanMessage = message;
        }
    }
    sampleScan.reset(); // freed outside the lock
}

void KestrimonProcessor::serveRandomSamples (int mask)
{
    static const char* const lockIds[numCorners] = { "lock1", "lock2", "lock3", "lock4", "lock5", "lock6", "lock7", "lock8" };

    const juce::ScopedLock sl (cornersLock);
    if (mask == 0 || completedScanRequest != scanRequestCount)
        return; // requests wait for the running scan

    // Only the bits read at the start of this step are served; newer ones wait for a later pass.
    int old = randomiseMask.load();
    // The loop clears only the bits in mask and leaves old holding the value just before the
    // clear. For example, mask 0b101 with 0b111 stored leaves 0b010 stored and serves 0b101.
    while (! randomiseMask.compare_exchange_weak (old, old & ~mask))
    {
    }
    const int served = mask & old;
    if (served == 0)
        return;

    // The bits are already cleared, so an empty scan does not keep retrying. The hint is shown
    // only when the scan gave no message of its own.
    if (foundFiles.empty())
    {
        if (scanMessage.isEmpty())
            scanMessage = "Select sample folders in Sound library first";
        return;
    }

    std::vector<RandomSampleRequest> requests;
    for (int c = 0; c < numCorners; ++c)
        if ((served & (1 << c)) != 0 && getRawParameter (lockIds[c]) < 0.5f) // locked corners only lose their bit
            requests.push_back ({ c, corners[(size_t) c].name });

    for (const auto& [corner, path] : pickRandomSampleFiles (foundFiles, requests, sampleRandom))
    {
        // The same changes as a load request.
        auto& source = corners[(size_t) corner];
        source.pendingPath = path;
        source.loadPending = true;
        source.statusText.clear();
        // requestCounter is bumped so the corner's loader sees a new request, as with a manual
        // load.
        ++source.requestCounter;
    }
}

void KestrimonProcessor::scanSampleFolders()
{
    // The mask is read once here and passed through, so serveRandomSamples handles only the bits
    // that were present at this point.
    const int mask = randomiseMask.load();
    const bool rescan = rescanRequested.exchange (false);

    if (rescan || mask != 0)
        refreshDefaultSampleFolders (rescan);

    std::vector<juce::String> folders;
    int64_t request = 0;
    std::optional<std::vector<juce::String>> toRemember;
    {
        const juce::ScopedLock sl (cornersLock);
        folders = folderList;
        request = scanRequestCount;
        // The swap takes the pending list and leaves foldersToRemember empty, so each list is
        // written once.
        toRemember.swap (foldersToRemember);
    }

    // The list is written outside cornersLock, keeping the lock order noted in
    // rememberSampleFolders.
    if (toRemember.has_value())
        rememberSampleFolders (*toRemember);

    // Only this thread writes completedScanRequest, so it reads it without the lock.
    if (request != completedScanRequest)
        advanceSampleScan (folders, request);

    serveRandomSamples (mask);
}
