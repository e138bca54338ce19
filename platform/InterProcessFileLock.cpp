/*
 * The per-user named lock. The constructor only works out the path of the lock file. The first
 * enter opens the file and keeps its descriptor for the object's life, and a hold count makes
 * nested enters cheap. The flock is released at the last matching exit, or by closing the
 * descriptor in the destructor.
 */
#include "platform/InterProcessFileLock.h"

#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace
{
constexpr const char* folderName = "kestrimon-locks";

/** $XDG_RUNTIME_DIR when it is a real folder of this user that nobody else may write. */
bool isPrivateRuntimeFolder (const char* path)
{
    // An unset or relative path is refused; lstat does not follow a symbolic link, so a link to a
    // folder fails S_ISDIR.
    if (path == nullptr || path[0] != '/')
        return false;
    struct stat info {};
    return ::lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

juce::String fileNameOf (const juce::String& name)
{
    juce::String safe;
    for (auto c : name)
        safe += (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c)) || c == '.' || c == '-' || c == '_'
                    ? juce::String::charToString (c) : juce::String ("_");
    // An empty name gives "_.lock"; "my lock/é" gives "my_lock__.lock", each unsafe character
    // becoming one underscore.
    return (safe.isEmpty() ? juce::String ("_") : safe) + ".lock";
}
} // namespace

juce::File InterProcessFileLock::getLockFolder()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    const auto base = isPrivateRuntimeFolder (runtime) ? juce::File (juce::String::fromUTF8 (runtime))
                                                       : getXdgBaseFolder ("XDG_CACHE_HOME", ".cache");
    return base.getChildFile (folderName);
}

juce::File InterProcessFileLock::getLockFile (const juce::String& name)
{
    return getLockFolder().getChildFile (fileNameOf (name));
}

InterProcessFileLock::InterProcessFileLock (const juce::String& name) : file (getLockFile (name)) {}

InterProcessFileLock::~InterProcessFileLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // releases the flock
}

bool InterProcessFileLock::enter (int timeoutMs)
{
    if (holdCount > 0)
    {
        ++holdCount;
        return true;
    }

    if (descriptor < 0)
    {
        const auto folder = file.getParentDirectory();
        if (! folder.isDirectory())
        {
            // Only the lock folder itself gets mode 0700; if mkdir fails, the open below fails and
            // enter returns false.
            folder.getParentDirectory().createDirectory();
            ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        }
        // Never follow a link planted in the folder; the file itself is never removed, so every
        // holder locks the same inode.
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0)
            return false;
    }

    // A time-out of 0 or less puts the deadline at now, so one failed try returns false at the
    // time check.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            holdCount = 1;
            return true;
        }
        // Only contention and interruption are retried; any other error returns false at once.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void InterProcessFileLock::exit()
{
    // An exit without a matching enter does nothing. The descriptor stays open after the unlock,
    // so the next enter locks the same file without reopening it.
    if (holdCount == 0 || --holdCount > 0)
        return;
    ::flock (descriptor, LOCK_UN);
}
