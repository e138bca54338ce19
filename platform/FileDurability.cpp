#include "platform/FileDurability.h"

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
