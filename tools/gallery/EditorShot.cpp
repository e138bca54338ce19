#include "EditorShot.h"

#include "core/KestrimonProcessor.h"
#include "tools/WindowReadback.h"
#include "ui/shell/KestrimonEditor.h"

namespace
{
// Design-canvas points where one flat fill shows: the background beside the (absent) pad, the
// motion-strip plate right of its controls, the silent meter's track.
const std::array<std::pair<const char*, juce::Point<float>>, 3> designPoints { {
    { "background", { 700.0f, 300.0f } },
    { "stripPlate", { 1136.0f, 700.0f } },
    { "meterTrack", { 700.0f, 29.0f } },
} };

struct Shot : juce::Timer
{
    Shot (KestrimonProcessor& p, int n, std::function<void (juce::Image, std::vector<EditorShotPoint>)> d, bool evolve)
        : frames (n), done (std::move (d))
    {
        editor.reset (static_cast<KestrimonEditor*> (p.createEditor()));
        // A temporary window keeps its size under a window manager that would fill the screen.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        if (evolve)
            if (auto* page = dynamic_cast<juce::Button*> (editor->findControl ("EVOLVE")))
                page->triggerClick();
        startTimer (10);
    }

    void timerCallback() override
    {
        const auto presented = editor->getPresentedFrames();
        if (target < 0 && presented >= frames)
            target = presented + 1; // one more frame, so the counted one has been swapped to the screen
        if (target < 0 || presented < target)
            return;
        stopTimer();
        std::vector<EditorShotPoint> points;
        for (const auto& [name, at] : designPoints)
            points.push_back ({ name, (at * editor->getLayoutScale()).toInt() });
        auto image = kestrimon::tools::readWindowPixels (*editor);
        editor->removeFromDesktop();
        editor.reset();
        done (image, points);
    }

    const int frames;
    int target = -1;
    std::function<void (juce::Image, std::vector<EditorShotPoint>)> done;
    std::unique_ptr<KestrimonEditor> editor;
};

} // namespace

std::unique_ptr<juce::Timer> startEditorShot (KestrimonProcessor& processor, int frames,
                                              std::function<void (juce::Image, std::vector<EditorShotPoint>)> done, bool evolvePage)
{
    return std::make_unique<Shot> (processor, frames, std::move (done), evolvePage);
}
