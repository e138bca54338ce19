#pragma once

#include <juce_core/juce_core.h>

/*  Saving a file so that a failure at any point leaves the old file as it was: the bytes go to
    a temporary file in the target's folder (a JUCE TemporaryFile of the target), are synced to
    the device, and the temporary file is renamed over the target; the folder entry is synced
    last, so after a power cut the target is whole, either old or new.

    Thread: any except the audio thread and real-time workers. Blocks on file I/O. */

/** Makes the entries of a folder durable after a file in it was created or renamed. False when
    the folder cannot be opened or synced (best effort for callers). */
bool syncFolderEntries (const juce::File& folder);

/** Renames source over target in one step: a target that exists is replaced atomically, never
    deleted first, so a failure leaves both files as they were. Both must be in one file system
    (a sibling of the target is). Syncs the target's folder entries afterwards. */
bool renameFileOver (const juce::File& source, const juce::File& target);

struct DurableWriteResult
{
    enum Outcome { written, writeFailed, streamFailed, replaceFailed };

    Outcome outcome = written;
    juce::String streamError; // the stream's own text when streamFailed

    bool ok() const noexcept { return outcome == written; }
};

/** Writes size bytes to target through a temporary file (output buffered in 32,768-byte blocks,
    flushed and synced) and renames it over the target. writeFailed: no stream or the write
    failed; streamFailed: the stream reported an error after the flush; replaceFailed: the
    rename failed. The temporary file is deleted in every case. */
DurableWriteResult writeFileDurably (const juce::File& target, const void* data, size_t size);
