// kestrimon-gallery --panel toolkit|popups|orbs|pad|card|modulation|editor|evolve --theme light|dark --eco on|off --frames N --png FILE
//
// Shows one panel in a real window with the editor's look, a processor and an OpenGL context,
// runs N animation frames and writes the last one, read back from the window, to FILE ("editor"
// and "evolve" show the whole editor, "evolve" on its Evolve page with a school shaped by some
// Evolve settings). The
// named probe points of the panel go beside it as FILE with the extension ".points.json".
// Needs a display (Xvfb is fine). Exit code 0 on success, 1 on bad arguments, 2 on failure.

#include "CardPanel.h"
#include "EditorShot.h"
#include "GalleryWindow.h"
#include "EffectsPanels.h"
#include "ModulationPanel.h"
#include "PadPanel.h"
#include "ToolkitPanel.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"
#include "ui/shell/InterfaceSettings.h"
#include "tools/ForeignWindowErrors.h"

#include <iostream>

namespace
{
struct Options
{
    juce::String panel = "toolkit", theme = "light", eco = "on";
    int frames = 30;
    juce::File png;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]), value (argv[i + 1]);
        if (key == "--panel") o.panel = value;
        else if (key == "--theme") o.theme = value;
        else if (key == "--eco") o.eco = value;
        else if (key == "--frames") o.frames = value.getIntValue();
        else if (key == "--png") o.png = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else return false;
    }
    return (argc % 2) == 1 && o.png != juce::File() && o.frames > 0 && (o.theme == "light" || o.theme == "dark")
           && (o.eco == "on" || o.eco == "off")
           && (o.panel == "toolkit" || o.panel == "popups" || o.panel == "orbs" || o.panel == "pad" || o.panel == "card" || o.panel == "modulation"
               || o.panel == "editor" || o.panel == "evolve");
}

std::unique_ptr<GalleryPanel> makePanel (const juce::String& name, KestrimonProcessor& processor, KestrimonLook& look, bool eco)
{
    if (name == "toolkit")
        return std::make_unique<ToolkitPanel> (processor);
    if (name == "popups")
        return std::make_unique<PopupsPanel> (look, eco);
    if (name == "orbs")
        return std::make_unique<OrbsPanel> (look);
    if (name == "pad")
        return std::make_unique<PadPanel> (processor, eco);
    if (name == "modulation")
        return std::make_unique<ModulationPanel> (processor);
    if (name == "card")
    {
        auto card = std::make_unique<CardPanel> (processor);
        if (! card->isLoaded())
            std::cerr << "kestrimon-gallery: the card's impulse did not load\n";
        return card->isLoaded() ? std::move (card) : nullptr;
    }
    return {};
}

/** Evolve settings that give the strand colour: filled rungs, some COLLAPSE and SINGULARITY. */
void shapeSchool (KestrimonProcessor& processor)
{
    const std::pair<const char*, float> settings[] { { "evolve", 1.0f }, { "evolvevariation", 0.8f }, { "evolveschool", 0.3f },
                                                     { "evolvechorus", 0.6f }, { "evolvewash", 0.45f }, { "evolvemutation", 0.7f },
                                                     { "evolvecollapse", 0.25f }, { "evolvesingularity", 0.55f } };
    for (const auto& [id, value] : settings)
        processor.setParameterValue (id, value);
}

bool writeOutputs (const juce::Image& image, const std::vector<GalleryPanel::ProbePoint>& points, const juce::File& png)
{
    png.getParentDirectory().createDirectory();
    juce::MemoryOutputStream encoded;
    if (! image.isValid() || ! juce::PNGImageFormat().writeImageToStream (image, encoded) || ! png.replaceWithData (encoded.getData(), encoded.getDataSize()))
        return false;

    auto* root = new juce::DynamicObject();
    for (const auto& p : points)
        root->setProperty (p.name, juce::Array<juce::var> { p.position.x, p.position.y });
    return png.withFileExtension (".points.json").replaceWithText (juce::JSON::toString (juce::var (root)));
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::cerr << "usage: kestrimon-gallery --panel toolkit|popups|orbs|pad|card|modulation|editor|evolve --theme light|dark --eco on|off --frames N --png FILE\n";
        return 1;
    }

    kestrimon::tools::ignoreErrorsOnOtherClientsWindows();
    juce::ScopedJuceInitialiser_GUI gui;
    // The process-wide ECO choice paces the animation clock: 60 steps per second when on.
    ecoModeSetting() = options.eco == "on" ? ecoOn : ecoOff;
    const auto stepsPerSecond = ecoModeSetting() == ecoOn ? 60.0 : 144.0;
    const auto themeMode = options.theme == "dark" ? 1 : 0;
    design::ThemeScope theme (themeMode);

    int status = 2;
    {
        KestrimonLook look;
        look.setEcoMode (ecoModeSetting() == ecoOn);
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        KestrimonProcessor processor;
        if (options.panel == "editor" || options.panel == "evolve")
        {
            // The editor follows the process-wide theme as it does in a host.
            design::darkModeSetting() = themeMode == 1;
            const auto evolvePage = options.panel == "evolve";
            if (evolvePage)
                shapeSchool (processor);
            else
            {
                // Prepared as a host at 48 kHz would, so the strip's readout shows the latency a
                // user sees; no block is processed.
                processor.setPlayConfigDetails (2, 2, 48000.0, 256);
                processor.prepareToPlay (48000.0, 256);
            }
            const auto shot = startEditorShot (processor, options.frames, [&] (juce::Image image, std::vector<EditorShotPoint> shotPoints) {
                std::vector<GalleryPanel::ProbePoint> points;
                for (const auto& p : shotPoints)
                    points.push_back ({ p.name, p.position });
                status = writeOutputs (image, points, options.png) ? 0 : 2;
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }, evolvePage);
            juce::Timer::callAfterDelay (300000, [] {
                std::cerr << "kestrimon-gallery: no picture after 300 s\n";
                juce::MessageManager::getInstance()->stopDispatchLoop();
            });
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
        else if (auto panel = makePanel (options.panel, processor, look, ecoModeSetting() == ecoOn))
        {
            GalleryWindow window (*panel, themeMode, stepsPerSecond, options.frames);
            window.onFinished = [&] (juce::Image image)
            {
                status = writeOutputs (image, panel->getProbePoints(), options.png) ? 0 : 2;
                juce::MessageManager::getInstance()->stopDispatchLoop();
            };

            // Hang guard only: a 2-D panel takes well under a second per frame, but a shader scene
            // on a software renderer under load may take many seconds per frame.
            juce::Timer::callAfterDelay (900000, [] {
                std::cerr << "kestrimon-gallery: no picture after 900 s\n";
                juce::MessageManager::getInstance()->stopDispatchLoop();
            });
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    if (status != 0)
        std::cerr << "kestrimon-gallery: could not write " << options.png.getFullPathName() << "\n";
    return status;
}
