#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>
#include <string>

namespace kestrimon::test
{
/** A picture of kestrimon-gallery with its probe points. */
struct GalleryShot
{
    juce::Image image;
    juce::var points;

    juce::Colour at (const juce::String& name) const
    {
        const auto p = points[juce::Identifier (name)];
        if (! p.isArray())
            throw std::runtime_error ("no probe point " + name.toStdString());
        return image.getPixelAt ((int) p[0], (int) p[1]);
    }
};

/** Runs the gallery on a panel and loads its picture (file name, then arguments after the
    tool's name, without --png). Waits for the tool to exit. */
inline GalleryShot runGalleryTool (const juce::String& fileName, const juce::StringArray& arguments)
{
    const auto png = juce::File (KESTRIMON_GALLERY_OUTPUT_DIR).getChildFile (fileName);
    png.deleteFile();
    juce::StringArray args { KESTRIMON_GALLERY_TOOL };
    args.addArray (arguments);
    args.addArray ({ "--png", png.getFullPathName() });
    juce::ChildProcess gallery;
    if (! gallery.start (args))
        throw std::runtime_error ("kestrimon-gallery did not start");
    const auto output = gallery.readAllProcessOutput(); // returns when the tool exits
    if (gallery.getExitCode() != 0)
        throw std::runtime_error ("kestrimon-gallery failed: " + output.toStdString());
    return { juce::ImageFileFormat::loadFrom (png), juce::JSON::parse (png.withFileExtension (".points.json")) };
}
} // namespace kestrimon::test
