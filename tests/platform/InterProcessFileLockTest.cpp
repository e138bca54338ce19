/*
 * Tests InterProcessFileLock. Two objects of one name exclude each other even within one process,
 * while re-entry by the same object nests. Lock files sit in a private folder under sanitised
 * names.
 */
#include "platform/InterProcessFileLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
TEST (InterProcessFileLock, ExcludesASecondHolderInTheSameProcess)
{
    InterProcessFileLock a ("KestrimonLockTest"), b ("KestrimonLockTest"), other ("KestrimonLockTestOther");
    ASSERT_TRUE (a.enter (0));
    // The holder's re-entry is counted, so the lock frees only after as many exits.
    EXPECT_TRUE (a.enter (0)); // counted
    EXPECT_FALSE (b.enter (0));
    // A nonzero wait fails too while a still holds the lock.
    EXPECT_FALSE (b.enter (20));
    EXPECT_TRUE (other.enter (0));

    a.exit();
    EXPECT_FALSE (b.enter (0)); // still held once
    a.exit();
    EXPECT_TRUE (b.enter (0));
}

TEST (InterProcessFileLock, LivesInTheUsersOwnFolderUnderASafeName)
{
    const auto file = InterProcessFileLock::getLockFile ("KestrimonPresetFile-1f/../x y");
    // '/' and ' ' become '_' and ".lock" is appended, so ".." cannot climb out of the lock folder.
    EXPECT_EQ (file.getFileName(), "KestrimonPresetFile-1f_.._x_y.lock");
    EXPECT_EQ (file.getParentDirectory(), InterProcessFileLock::getLockFolder());
    EXPECT_EQ (InterProcessFileLock::getLockFolder().getFileName(), "kestrimon-locks");

    InterProcessFileLock lock ("KestrimonLockTestMode");
    ASSERT_TRUE (lock.enter (0));
    struct stat info {};
    ASSERT_EQ (::stat (InterProcessFileLock::getLockFolder().getFullPathName().toRawUTF8(), &info), 0);
    // Only the owner may read, write or enter the lock folder.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}
} // namespace
