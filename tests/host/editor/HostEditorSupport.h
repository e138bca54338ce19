#pragma once

// What the host editor tests share: the open editor's state through the test hooks, waiting on
// events with a hang guard, the editor in a host window, reading a picture's theme, and saving a
// picture.

#include "host/PluginHost.h"
#include "support/MessageLoopStep.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <link.h>
#include <functional>
#include <memory>

namespace kestrimon::test
{
struct EditorState
{
    int frames = -1, width = 0, height = 0;
};

inline EditorState editorState()
{
    EditorState s;
    if (const auto* hooks = PluginHost::testHooks (5))
        if (! hooks->getEditorState (&s.frames, &s.width, &s.height))
            s.frames = -1;
    return s;
}

/** Serves the host's and the plug-in's events until done() holds; false after the hang guard. */
inline bool waitUntil (const std::function<bool()>& done, double seconds = 180.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1); // let the plug-in's render thread take the message-thread lock
    }
    return true;
}

/** Plays 512-sample blocks into `host` (quiet noise from `random`, or silence) and serves the
    events until done() holds; false after the hang guard. */
inline bool playUntil (PluginHost& host, juce::Random& random, bool noise, const std::function<bool()>& done)
{
    juce::AudioBuffer<float> block (2, 512);
    return waitUntil ([&] {
        block.clear();
        for (int c = 0; c < 2 && noise; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
        host.process (block);
        return done();
    });
}

inline bool waitForFrames (int count)
{
    const auto start = editorState().frames;
    return start >= 0 && waitUntil ([&] { return editorState().frames >= start + count; });
}

/** Marks Mesa's OpenGL driver (loaded by the editor's first context) never to unload. Mesa
    unloads it when the plug-in closes its X display, and LeakSanitizer then finds the two small
    blocks the driver keeps for the process's life with no module to name them by, so neither
    the suppression file nor a reader can tell them from the plug-in's own (which unloads too). */
inline void keepGraphicsDriverLoaded()
{
    juce::StringArray drivers;
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* names)
    {
        if (juce::String (info->dlpi_name).endsWith ("_dri.so"))
            static_cast<juce::StringArray*> (names)->addIfNotAlreadyThere (info->dlpi_name);
        return 0;
    }, &drivers);
    for (const auto& path : drivers)
        (void) dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

/** The plug-in's editor in a top-level window of the host, as a DAW shows it. */
struct HostedEditor
{
    explicit HostedEditor (PluginHost& h) : host (h)
    {
        view.reset (host.plugin().createEditorIfNeeded());
        if (view == nullptr)
            return;
        // A temporary window keeps its size under the test display's window manager.
        view->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view->setVisible (true);
    }
    // The window's own destructor takes it off the desktop after it has let go of the
    // plug-in's embedded window (the other order leaves it a destroyed X window to release).
    ~HostedEditor()
    {
        keepGraphicsDriverLoaded();
        view.reset();
    }

    PluginHost& host;
    std::unique_ptr<juce::AudioProcessorEditor> view;
};

/** Mean brightness (0..255) of the canvas's margin left of the corner cards: under 100 in the
    dark theme. */
inline float marginBrightness (const juce::Image& image)
{
    const auto scale = (float) image.getWidth() / 1400.0f;
    float sum = 0.0f;
    int n = 0;
    for (float y = 300.0f; y < 600.0f; y += 10.0f)
    {
        sum += image.getPixelAt (juce::roundToInt (10.0f * scale), juce::roundToInt (y * scale)).getPerceivedBrightness();
        ++n;
    }
    return 255.0f * sum / (float) n;
}

/** Every file below `folder` with its size and modification time, to tell that none changed. */
inline juce::StringArray filesWithTimes (const juce::File& folder)
{
    juce::StringArray files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        files.add (entry.getFile().getFullPathName() + " " + juce::String (entry.getFileSize()) + " "
                   + juce::String (entry.getModificationTime().toMilliseconds()));
    files.sort (false);
    return files;
}

inline void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (KESTRIMON_HOST_EDITOR_OUTPUT_DIR).getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace kestrimon::test
