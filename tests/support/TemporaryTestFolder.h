#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrimon::test
{
/** A fresh folder under the temporary directory, deleted with everything in it when the
    object goes. Tests that touch the file system work only inside one of these (or inside
    the isolated HOME that the test main sets up). */
class TemporaryTestFolder
{
public:
    TemporaryTestFolder() : folder (makeUniqueFolder()) {}

    ~TemporaryTestFolder() { folder.deleteRecursively(); }

    const juce::File& get() const { return folder; }

    juce::File child (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

    /** Creates the folder at relativePath (and its parents) and returns it. */
    juce::File makeFolder (const juce::String& relativePath) const
    {
        auto f = child (relativePath);
        f.createDirectory();
        return f;
    }

    /** Writes `bytes` exactly (no encoding, no line-end changes) to relativePath. */
    juce::File writeBytes (const juce::String& relativePath, const std::string& bytes) const
    {
        auto f = child (relativePath);
        f.getParentDirectory().createDirectory();
        // Written in place (replaceWithData would go through a temporary file, which some
        // tests deliberately make impossible).
        f.deleteFile();
        juce::FileOutputStream out (f);
        if (out.openedOk())
        {
            out.write (bytes.data(), bytes.size());
            out.flush();
        }

        return f;
    }

    TemporaryTestFolder (const TemporaryTestFolder&) = delete;
    TemporaryTestFolder& operator= (const TemporaryTestFolder&) = delete;

private:
    // mkdtemp picks and creates the name in one step, so test processes that ctest runs in
    // parallel can never share a folder.
    static juce::File makeUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("kestrimon-test-XXXXXX").getFullPathName().toStdString();

        // Without its own folder a test must not touch the file system at all.
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary test folder");

        return juce::File (pattern);
    }

    juce::File folder;
};

/** Reads a whole file back as raw bytes. */
inline std::string readAllBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace kestrimon::test
