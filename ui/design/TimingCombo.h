#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <functional>
#include <memory>

/** A tempo-synced cycle length as one combo box: a division parameter (eight note lengths,
    1/16 to 8 bars) and a feel parameter (straight, dotted, triplet) shown as 24 items, item ID
    feel × 8 + division + 1. Instead of a drop-down it opens TimingCombo::Picker, a 3 × 8 grid
    of buttons in a callout. The shown item follows the parameters (host automation, undo,
    presets) without sending anything back; a choice sets the division and then the feel, each
    as one complete gesture. Message thread only. */
class TimingCombo : public juce::ComboBox
{
public:
    TimingCombo();
    ~TimingCombo() override;

    /** Fills the items, binds the two parameters (replacing earlier bindings) and shows their
        current values. */
    void setup (juce::AudioProcessorValueTreeState&, const juce::String& divisionId, const juce::String& feelId);

    /** Opens the picker, unless this combo's picker is showing. */
    void showPopup() override;

    int getDivision() const noexcept { return division; }
    int getFeel() const noexcept { return feel; }
    juce::Component* getPicker() const noexcept { return picker.getComponent(); }

    /** "1/4", "1/4 D", "2 bars T"... for division 0..7 and feel 0..2. */
    static juce::String itemText (int division, int feel);

    /** The grid of 24 note lengths and a Close button, 380 × 370. */
    class Picker : public juce::Component
    {
    public:
        explicit Picker (TimingCombo&);
        ~Picker() override;
        void resized() override;
        void paint (juce::Graphics&) override;
        juce::TextButton& getButton (int index) noexcept { return *buttons[(size_t) index]; }
        juce::TextButton& getCloseButton() noexcept { return closeButton; }

    private:
        void dismiss();
        juce::Component::SafePointer<TimingCombo> combo;
        std::array<std::unique_ptr<juce::TextButton>, 24> buttons;
        juce::TextButton closeButton { "Close" };
    };

private:
    void showSelection();

    int division = 4, feel = 0;
    juce::Component::SafePointer<juce::Component> picker;
    std::unique_ptr<juce::ParameterAttachment> divisionAttachment, feelAttachment;
};

/** The wet offset's timing menu: 1 "Free / 0-5000 ms", then under "HOST SYNC" the IDs 10 + i
    for the division names i = 0..7 ("1/64" to "2 bars"); the current choice is ticked. */
juce::PopupMenu makeWetOffsetSyncMenu (float syncRaw, float divisionRaw);

/** Shows that menu asynchronously at target's screen bounds, in parent and with parent's look
    (so the editor's look places it and gives it its motion), items 34 high; the result (0 when
    dismissed) goes to onResult. */
void showWetOffsetSyncMenu (juce::Component& target, juce::Component& parent, float syncRaw, float divisionRaw,
                            std::function<void (int)> onResult);
