#pragma once

#include <juce_core/juce_core.h>

/** A named lock shared by every thread and process of one user: an advisory flock on the file
    "<name>.lock" in the user's own lock folder (getLockFolder). Two objects with the same name
    exclude each other whether they live in one process or two, and the lock goes with the
    process if it dies. Unlike a lock file in a folder every user shares, another user can
    neither hold it nor plant a file in its place.

    One object is meant for one thread. Entering an object that already holds the lock only
    counts; it is released when exit has been called as often as enter succeeded, or when the
    object goes.

    Thread: any thread except the audio thread and the real-time workers (enter blocks, polling
    every millisecond or so up to the time-out; the first use creates the lock folder). */
class InterProcessFileLock
{
public:
    /** Characters other than letters, digits, ".", "-" and "_" in the name are replaced by "_". */
    explicit InterProcessFileLock (const juce::String& name);
    ~InterProcessFileLock();

    /** Takes the lock, waiting at most timeoutMs (0: one try). True when held. */
    bool enter (int timeoutMs);
    void exit();
    bool isLocked() const noexcept { return holdCount > 0; }

    /** The user's lock folder: "kestrimon-locks" in $XDG_RUNTIME_DIR when that is an absolute
        folder the user owns and no one else may write, else in the cache folder
        ($XDG_CACHE_HOME, ~/.cache). Created with mode 0700 when missing. */
    static juce::File getLockFolder();
    /** The lock file of a name (the folder need not exist yet). */
    static juce::File getLockFile (const juce::String& name);

    InterProcessFileLock (const InterProcessFileLock&) = delete;
    InterProcessFileLock& operator= (const InterProcessFileLock&) = delete;

private:
    juce::File file;
    int descriptor = -1;
    int holdCount = 0;
};

/** Holds a lock from construction to the end of the scope when it was obtained in time. */
class ScopedInterProcessFileLock
{
public:
    ScopedInterProcessFileLock (const juce::String& name, int timeoutMs) : lock (name) { locked = lock.enter (timeoutMs); }
    bool isLocked() const noexcept { return locked; }

private:
    InterProcessFileLock lock;
    bool locked = false;
};
