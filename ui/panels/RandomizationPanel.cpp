/*
 * Builds the options callout's controls and keeps them in step with two stores. The amount slider,
 * the BPM sync switch and the seven target toggles bind to parameters through attachments. The
 * synced-modulation toggle, the routes box and the five section toggles instead call
 * setRandomModulationSettings. Each of those calls changes one value and passes the other two as
 * read back from the processor, then notifies the host and refreshes which controls are enabled.
 * The constructor loads those three settings without notifications, so showing the panel writes
 * nothing back.
 */
#include "ui/panels/RandomizationPanel.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"

#include <cmath>

namespace
{
struct Target
{
    const char* caption;
    const char* parameter;
};

// Entry k drives targetToggles[k]: its caption labels the toggle and its parameter string is the
// ID the toggle's ButtonAttachment binds to.
constexpr std::array<Target, RandomizationPanel::numTargets> targets { {
    { "IR samples from folder", "randomsamples" },
    { "Per-IR Stretch", "randomstretch" },
    { "Per-IR Harmonics", "randomharmonics" },
    { "Per-IR Volume", "randomvolume" },
    { "IR envelope + filters", "randomshaping" },
    { "Vector position, rate + depth", "randommotion" },
    { "Sequencer steps", "randomsequence" },
} };

struct Section
{
    const char* caption;
    const char* tooltip;
};

// Entry i is bit i of the section mask, so checking only Vector / Motion (2) and Sequencer (3)
// sends 4 + 8 = 12.
constexpr std::array<Section, RandomizationPanel::numSections> sections { {
    { "Main glass knobs + Offset", "Decay, Stretch, Release, Harmonics, Dry/Wet and the current Offset timing mode." },
    { "IR sliders", "Stretch, Harmonics, Volume, Pan, Highpass and Lowpass of unlocked IR slots." },
    { "Vector / Motion", "Vector X, Y, Z, Motion rate and depth." },
    { "Sequencer", "Sequence steps, glide, swing, humanize and free sequence rate." },
    { "Other LFO controls", "Other LFOs' depth, wave shape, note division and timing feel. Host sync stays enabled." },
} };
} // namespace

RandomizationPanel::RandomizationPanel (KestrimonProcessor& p) : processor (p)
{
    auto& state = processor.getParameterState();

    amount.setName ("Amount");
    amount.setSliderStyle (juce::Slider::LinearHorizontal);
    amount.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 24);
    // The attachment sets the slider's value as it is created, before the percent text functions
    // below are installed.
    amountAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "randomamount", amount);
    amount.textFromValueFunction = amountText;
    amount.valueFromTextFunction = amountValue;
    // Re-renders the text box with amountText; without this it keeps the text formatted before the
    // functions were replaced.
    amount.updateText();

    // Outside a CallOutBox the click does nothing.
    closeButton.onClick = [this] {
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    randomiseLfosButton.setTooltip ("Replace the routes of all four LFOs with unique destinations from the checked sections. All four "
                                    "follow the host clock; Amount sets modulation depth.");
    randomiseLfosButton.onClick = [this] { processor.randomiseModulation(); };

    for (size_t k = 0; k < targets.size(); ++k)
    {
        targetToggles[k].setButtonText (targets[k].caption);
        targetToggles[k].setName (targets[k].caption);
        targetAttachments.push_back (
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, targets[k].parameter, targetToggles[k]));
    }

    syncedModulation.setName ("Randomize synced modulation");
    syncedModulation.setTooltip ("Include all four host-synced LFOs when using the main randomize button. Choose destinations below, "
                                 "or randomize modulation here.");
    // Only the enabled flag changes; routes and sections are passed through as the processor
    // currently holds them.
    syncedModulation.onClick = [this] {
        processor.setRandomModulationSettings (syncedModulation.getToggleState(), processor.getRandomModulationRoutes(),
                                               processor.getRandomModulationSections());
        settingsChanged();
    };

    bpmSync.setName ("Global BPM Sync");
    bpmSync.setTooltip ("Sync all eight IR samples to the DAW tempo using each sample's Source BPM. Global and per-IR Stretch remain "
                        "multipliers. Turning this off restores the individual sample sync choices.");
    bpmSyncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "globalbpmsync", bpmSync);

    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& toggle = sectionToggles[i];
        toggle.setButtonText (sections[i].caption);
        toggle.setTooltip (sections[i].tooltip);
        toggle.setName ("Modulation section " + juce::String ((int) i));
        // Rebuilds the whole mask from every toggle instead of flipping one bit, so the processor
        // gets exactly what the toggles show.
        toggle.onClick = [this] {
            processor.setRandomModulationSettings (processor.isRandomModulationEnabled(), processor.getRandomModulationRoutes(),
                                                   sectionMaskFromToggles());
            settingsChanged();
        };
    }

    routesBox.setName ("Random modulation routes per LFO");
    // Item IDs equal the route counts 1 to 8, so getSelectedId is passed straight on as the number
    // of routes.
    for (int id = 1; id <= 8; ++id)
        routesBox.addItem (juce::String (id), id);
    routesBox.onChange = [this] {
        processor.setRandomModulationSettings (processor.isRandomModulationEnabled(), routesBox.getSelectedId(),
                                               processor.getRandomModulationSections());
        settingsChanged();
    };

    addAndMakeVisible (closeButton);
    addAndMakeVisible (amount);
    addAndMakeVisible (bpmSync);
    for (auto& t : targetToggles)
        addAndMakeVisible (t);
    addAndMakeVisible (syncedModulation);
    addAndMakeVisible (routesBox);
    for (auto& t : sectionToggles)
        addAndMakeVisible (t);
    addAndMakeVisible (randomiseLfosButton);

    // dontSendNotification keeps loading from firing onClick and onChange, which would write the
    // same values back and notify the host.
    syncedModulation.setToggleState (processor.isRandomModulationEnabled(), juce::dontSendNotification);
    const auto mask = processor.getRandomModulationSections();
    for (size_t i = 0; i < sectionToggles.size(); ++i)
        sectionToggles[i].setToggleState (((mask >> i) & 1) != 0, juce::dontSendNotification);
    routesBox.setSelectedId (processor.getRandomModulationRoutes(), juce::dontSendNotification);

    setSize (panelWidth, panelHeight);
    // Runs after the toggles hold the loaded settings, so the enabled states match them.
    updateRouteControls();
}

// Releases the attachments explicitly, in this order, while the controls they listen to still
// exist.
RandomizationPanel::~RandomizationPanel()
{
    targetAttachments.clear();
    bpmSyncAttachment.reset();
    amountAttachment.reset();
}

juce::String RandomizationPanel::amountText (double value)
{
    // For example 0.456 gives "46%".
    return juce::String ((int) std::round (value * 100.0)) + "%";
}

double RandomizationPanel::amountValue (const juce::String& text)
{
    // For example " 25 " gives 0.25; text with no number reads as 0.
    return text.trim().getDoubleValue() / 100.0;
}

int RandomizationPanel::sectionMaskFromToggles() const
{
    // Toggles 1 and 3 on give 2 + 8 = 10.
    int mask = 0;
    for (size_t i = 0; i < sectionToggles.size(); ++i)
        if (sectionToggles[i].getToggleState())
            mask |= 1 << i;
    return mask;
}

void RandomizationPanel::settingsChanged()
{
    // These settings are not parameters, so this is how the host learns the plugin state has
    // changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    updateRouteControls();
}

void RandomizationPanel::updateRouteControls()
{
    const auto enabled = syncedModulation.getToggleState();
    for (auto& t : sectionToggles)
        t.setEnabled (enabled);
    routesBox.setEnabled (enabled);
    // The LFO button also reads the processor's section mask, so it goes disabled once every
    // section is unchecked.
    randomiseLfosButton.setEnabled (enabled && processor.getRandomModulationSections() != 0);
}

void RandomizationPanel::resized()
{
    // Fixed coordinates for the 480 × 700 panel: the seven targets run from y 128 to 348, and the
    // five sections from 450 to 606, just above the LFO button.
    closeButton.setBounds (394, 12, 70, 28);
    bpmSync.setBounds (16, 50, 160, 28);
    amount.setBounds (105, 90, 359, 28);
    for (int k = 0; k < numTargets; ++k)
        targetToggles[(size_t) k].setBounds (16, 128 + 32 * k, 448, 28);
    syncedModulation.setBounds (16, 374, 448, 28);
    routesBox.setBounds (356, 412, 108, 28);
    for (int i = 0; i < numSections; ++i)
        sectionToggles[(size_t) i].setBounds (32, 450 + 32 * i, 432, 28);
    randomiseLfosButton.setBounds (224, 620, 240, 32);
}

// Draws the static labels at coordinates that sit beside the controls placed in resized.
void RandomizationPanel::paint (juce::Graphics& g)
{
    const auto& palette = design::currentPalette();
    const auto text = [&g] (const char* s, int x, int y, int w, int h) { g.drawText (s, x, y, w, h, juce::Justification::centredLeft, true); };

    g.setFont (design::getFont (14.0f, true));
    g.setColour (palette[3]);
    text ("OPTIONS + RANDOMIZATION", 16, 12, 370, 28);

    g.setFont (design::getFont (11.0f, false));
    g.setColour (palette[4]);
    text ("All eight IR samples", 184, 50, 280, 28);
    g.setColour (palette[3]);
    text ("Amount", 16, 90, 80, 28);
    text ("Routes per LFO", 32, 412, 300, 28);

    g.setColour (palette[2]);
    // The divider at y 358 falls between the last target toggle, ending at 348, and the
    // synced-modulation toggle at 374.
    g.drawHorizontalLine (358, 16.0f, 464.0f);

    g.setFont (design::getFont (9.0f, false));
    g.setColour (palette[4]);
    // The footer sits below the LFO button, which ends at 652.
    text ("Uses available unique targets. Locked IR slots are excluded.", 16, 670, 448, 20);
}
