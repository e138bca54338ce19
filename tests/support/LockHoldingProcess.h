#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestrimon::test
{
/** A second process that takes a lock file with flock and holds it until this object goes. */
class LockHoldingProcess
{
public:
    explicit LockHoldingProcess (const std::string& lockPath)
    {
        int ready[2];
        if (::pipe (ready) != 0 || ::pipe (release) != 0)
            return;
        child = ::fork();
        if (child == 0)
        {
            // Only async-signal-safe calls here. The child's copy of the release pipe's write end
            // goes first, so that the parent closing its own is an end-of-file; the alarm ends
            // the child should the parent never get that far.
            ::alarm (120);
            ::close (release[1]);
            ::close (ready[0]);
            const int fd = ::open (lockPath.c_str(), O_RDWR | O_CLOEXEC);
            char byte = fd >= 0 && ::flock (fd, LOCK_EX) == 0 ? 'L' : 'E';
            (void) ! ::write (ready[1], &byte, 1);
            (void) ! ::read (release[0], &byte, 1);
            ::_exit (0);
        }
        ::close (ready[1]);
        ::close (release[0]);
        char byte = 0;
        holding = child > 0 && ::read (ready[0], &byte, 1) == 1 && byte == 'L';
        ::close (ready[0]);
    }

    ~LockHoldingProcess() { stop(); }

    void stop()
    {
        if (child <= 0)
            return;
        ::close (release[1]);
        ::waitpid (child, nullptr, 0);
        child = -1;
    }

    bool holding = false;

private:
    int release[2] { -1, -1 };
    pid_t child = -1;
};
} // namespace kestrimon::test
