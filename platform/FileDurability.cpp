/*
 * Durable saving on POSIX. writeFileDurably writes through a JUCE TemporaryFile beside the target
 * and replaces the target with it. It and renameFileOver then fsync the target's folder through
 * syncFolderEntries, so the new folder entry reaches the device too.
 */
#include "platform/FileDurability.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool syncFolderEntries (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}

bool renameFileOver (const juce::File& source, const juce::File& target)
{
    if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;
    // The rename has already happened, so a failed folder sync is ignored rather than reported as
    // a failed rename.
    syncFolderEntries (target.getParentDirectory());
    return true;
}

DurableWriteResult writeFileDurably (const juce::File& target, const void* data, size_t size)
{
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile(), 32768);
        if (! out.openedOk() || ! out.write (data, size))
            return { DurableWriteResult::writeFailed, {} };

        out.flush(); // JUCE's flush also fsyncs the file
        if (out.getStatus().failed())
            return { DurableWriteResult::streamFailed, out.getStatus().getErrorMessage() };
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return { DurableWriteResult::replaceFailed, {} };

    syncFolderEntries (target.getParentDirectory());
    return {};
}
