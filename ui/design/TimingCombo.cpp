/*
 * Runs the timing combo. setup fills 24 items under three headings and ties the division and feel
 * parameters through ParameterAttachments whose callbacks only change the shown item, while
 * onChange splits a chosen ID back into the two parameters. showPopup replaces the drop-down with
 * a Picker in a callout. Its buttons select through the combo, so a click takes the same onChange
 * path. The wet offset helpers build and show a separate popup menu in the parent's look.
 */
#include "ui/design/TimingCombo.h"

#include "ui/design/Callouts.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"

namespace
{
const char* const divisionNames[8] { "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars", "8 bars" };
const char* const feelHeadings[3] { "Straight", "Dotted", "Triplet" };
const char* const feelSuffixes[3] { "", " D", " T" };
const char* const pickerHeadings[3] { "STRAIGHT", "DOTTED", "TRIPLET" };
} // namespace

TimingCombo::TimingCombo() = default;

TimingCombo::~TimingCombo()
{
    // Dropping the bindings first means no parameter callback reaches this combo while it is torn
    // down.
    divisionAttachment.reset();
    feelAttachment.reset();
}

juce::String TimingCombo::itemText (int d, int f)
{
    // Indices are clamped, so out-of-range arguments get the nearest name: itemText (9, 1) gives
    // "8 bars D".
    return juce::String (divisionNames[juce::jlimit (0, 7, d)]) + feelSuffixes[juce::jlimit (0, 2, f)];
}

void TimingCombo::showSelection()
{
    // Dotted 1/4 (division 2, feel 1) is ID 11. dontSendNotification keeps onChange from writing
    // back to the parameters.
    setSelectedId (feel * 8 + division + 1, juce::dontSendNotification);
}

void TimingCombo::setup (juce::AudioProcessorValueTreeState& state, const juce::String& divisionId, const juce::String& feelId)
{
    // Cleared without notification, so refilling does not fire onChange.
    clear (juce::dontSendNotification);
    for (int f = 0; f < 3; ++f)
    {
        addSectionHeading (feelHeadings[f]);
        for (int d = 0; d < 8; ++d)
            addItem (itemText (d, f), d + 8 * f + 1);
    }

    // The old bindings go before new ones are made, so calling setup again replaces them.
    divisionAttachment.reset();
    feelAttachment.reset();
    if (auto* p = state.getParameter (divisionId))
        divisionAttachment = std::make_unique<juce::ParameterAttachment> (*p, [this] (float v) {
            division = juce::jlimit (0, 7, (int) v); // the integer part: 7.9 is "8 bars"
            showSelection();
        });
    if (auto* p = state.getParameter (feelId))
        feelAttachment = std::make_unique<juce::ParameterAttachment> (*p, [this] (float v) {
            feel = juce::jlimit (0, 2, (int) v);
            showSelection();
        });
    // Each callback runs once with the current value, so the shown item matches the parameters at
    // once.
    if (divisionAttachment != nullptr)
        divisionAttachment->sendInitialUpdate();
    if (feelAttachment != nullptr)
        feelAttachment->sendInitialUpdate();

    onChange = [this] {
        // An ID of 0 means nothing is selected; it becomes −1 and is ignored.
        const auto id = getSelectedId() - 1;
        if (id < 0)
            return;
        // Each a complete gesture; an unchanged parameter sends nothing.
        if (divisionAttachment != nullptr)
            divisionAttachment->setValueAsCompleteGesture ((float) (id % 8));
        if (feelAttachment != nullptr)
            feelAttachment->setValueAsCompleteGesture ((float) (id / 8));
    };
    setTooltip ("Straight, dotted (1.5x), or triplet (2/3x) cycle lengths. Dotted and triplet feel keep existing straight-note "
                "automation intact.");
}

void TimingCombo::showPopup()
{
    // A repeat click while the picker shows does nothing, so callouts never stack.
    if (auto* open = picker.getComponent(); open != nullptr && open->isShowing())
        return;

    auto* host = findParentComponentOfClass<juce::AudioProcessorEditor>();
    auto content = std::make_unique<Picker> (*this);
    content->setLookAndFeel (&getLookAndFeel());
    picker = content.get();
    // The area is in host coordinates inside an editor, otherwise in screen coordinates.
    const auto area = host != nullptr ? host->getLocalArea (getParentComponent(), getBounds()) : getScreenBounds();
    // Ownership of the content passes to the callout. picker is a SafePointer, so it reads null
    // once the callout deletes the content.
    auto& box = design::launchCallout (std::move (content), area, host, &getLookAndFeel(), design::CalloutPlacement::pointing);
    box.setArrowSize (0.0f);
}

//==============================================================================
TimingCombo::Picker::Picker (TimingCombo& owner) : combo (&owner)
{
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    for (int k = 0; k < 24; ++k)
    {
        auto& b = buttons[(size_t) k];
        // Button k stands for ID k + 1, and its text is looked up by ID because the headings shift
        // indices.
        b = std::make_unique<juce::TextButton> (owner.getItemText (owner.indexOfItemId (k + 1)));
        b->setToggleState (owner.getSelectedId() == k + 1, juce::dontSendNotification);
        addAndMakeVisible (*b);
        // The SafePointer covers the combo being deleted while the callout is open. Synchronous
        // notification runs onChange before the callout is dismissed.
        b->onClick = [this, k] {
            if (auto* c = combo.getComponent())
                c->setSelectedId (k + 1, juce::sendNotificationSync);
            dismiss();
        };
    }
    addAndMakeVisible (closeButton);
    closeButton.onClick = [this] { dismiss(); };
    setSize (380, 370);
}

TimingCombo::Picker::~Picker()
{
    if (auto* c = combo.getComponent())
        c->hidePopup(); // the next click opens a new picker
}

void TimingCombo::Picker::dismiss()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void TimingCombo::Picker::resized()
{
    for (int k = 0; k < 24; ++k)
        buttons[(size_t) k]->setBounds (16 + 120 * (k / 8), 46 + 34 * (k % 8), 108, 28);
    closeButton.setBounds (264, 330, 100, 28);
}

void TimingCombo::Picker::paint (juce::Graphics& g)
{
    g.setFont (design::getFont (12.0f, true));
    g.setColour (design::textColour());
    for (int f = 0; f < 3; ++f)
        g.drawText (pickerHeadings[f], 16 + 120 * f, 12, 108, 26, juce::Justification::centred, true);
    g.setFont (design::getFont (10.0f, false));
    g.setColour (design::secondaryTextColour());
    g.drawText ("Same host timing parameters", 16, 330, 238, 28, juce::Justification::centredLeft, true);
}

//==============================================================================
juce::PopupMenu makeWetOffsetSyncMenu (float syncRaw, float divisionRaw)
{
    static const char* const names[8] { "1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars" };
    // A sync value of exactly 0.5 ticks neither the free item nor any division.
    const auto synced = syncRaw > 0.5f;
    juce::PopupMenu menu;
    menu.addItem (1, "Free / 0-5000 ms", true, syncRaw < 0.5f);
    menu.addSectionHeader ("HOST SYNC");
    for (int i = 0; i < 8; ++i)
        menu.addItem (10 + i, names[i], true, synced && (int) divisionRaw == i);
    return menu;
}

void showWetOffsetSyncMenu (juce::Component& target, juce::Component& parent, float syncRaw, float divisionRaw,
                            std::function<void (int)> onResult)
{
    // A menu without a look of its own takes the framework's default one, which knows neither
    // the editor's popover layer nor its popup motion.
    auto menu = makeWetOffsetSyncMenu (syncRaw, divisionRaw);
    menu.setLookAndFeel (&parent.getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withParentComponent (&parent).withStandardItemHeight (34),
                        std::move (onResult));
}
