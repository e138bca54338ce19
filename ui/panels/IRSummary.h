#pragma once

#include "ui/design/IconButtons.h"
#include "ui/panels/DiceButtons.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class KestrimonProcessor;

/** A compact tile for one corner: its glyph, a small peak overview with the impulse name over
    it (red when the corner reports a failed load), a freeze dot, and the corner's dice and lock.
    A click, Return or Space calls onSelect; dropping one audio file selects the tile and loads
    the file into the corner. The editor keeps the eight tiles hidden in its current layout.

    Message thread only; processor getters copy under the corners lock. */
class IRSummary : public juce::Component,
                  public juce::FileDragAndDropTarget,
                  public juce::SettableTooltipClient
{
public:
    IRSummary (KestrimonProcessor&, int slot);
    ~IRSummary() override;

    /** The editor's per-frame poll: the dice is enabled while the corner is unlocked and no
        sample-folder scan is pending; the tile repaints when the corner's name, status
        sentence, loading flag or lock state changed. */
    void refresh();

    /** One path with an audio extension (wav, aif, aiff, flac, ogg, mp3; any case). */
    static bool isAcceptableDrop (const juce::StringArray& files);

    int getSlot() const noexcept { return slot; }
    bool isDragHover() const noexcept { return dragHover; }
    DiceButton& getDiceButton() noexcept { return diceButton; }

    bool selected = false; // the motion region's toggle; nothing in the editor sets it
    std::function<void()> onSelect;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    KestrimonProcessor& processor;
    const int slot;
    bool dragHover = false;
    DiceButton diceButton { "Randomize this impulse" };
    design::LockButton lockButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> lockAttachment;
    juce::String cachedName, cachedStatus;
    bool cachedLoading = false, cachedLocked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IRSummary)
};
