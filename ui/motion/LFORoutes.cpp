/*
 * Builds the combo box that picks an LFO route's destination, and the eight-route sheet of one
 * LFO. RouteSelector::setup fills the general items from the modulation destination list and binds
 * the box to a destination parameter through a ParameterAttachment. Parameter changes arrive in
 * showDestination, and picks leave through onChange. The large per-fish gene submenu is added only
 * on demand by ensureGeneItems, called from showPopup or from showDestination when the current
 * value is a gene. LFORoutes creates eight rows of selector, amount slider and Bypass toggle, each
 * bound to that route's parameters, and places them at fixed coordinates from rowLayout.
 */
#include "ui/motion/LFORoutes.h"

#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/SliderBinding.h"

#include <cmath>

RouteSelector::RouteSelector() = default;

RouteSelector::~RouteSelector()
{
    // Drops the parameter listener before the rest of the box goes away, so its callback, which
    // captures this, can no longer reach showDestination.
    attachment.reset();
}

void RouteSelector::setup (KestrimonProcessor& p, const juce::String& destinationParameterId)
{
    processor = &p;
    // clear() also removes any gene tree left from an earlier setup, so the flag goes back to
    // false.
    clear (juce::dontSendNotification);
    geneItemsBuilt = false;

    auto& state = p.getParameterState();
    const auto& list = getModulationDestinations();
    // Stays at the list's size when no ID starts with "dna". The loop stops at the first "dna" ID,
    // so every destination from there on is left to the gene tree.
    firstGeneIndex = list.size();
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& id = list[i];
        if (id.startsWith ("dna"))
        {
            firstGeneIndex = i;
            break;
        }
        if (id.startsWith ("cloud"))
            continue; // no item, and no other destination takes its ID
        // Item IDs are index + 1, so ID 0, which ComboBox keeps for "nothing selected", is never
        // used. An ID whose parameter is not found gets no item.
        if (i == 0)
            addItem ("Unassigned", 1);
        else if (auto* parameter = state.getParameter (id))
            addItem (parameter->getName (40), i + 1);
    }

    // Any earlier binding is released before the new one is made, so only one parameter drives the
    // box.
    attachment.reset();
    if (auto* parameter = state.getParameter (destinationParameterId))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float v) { showDestination (v); });
        onChange = [this] {
            // ID 0 means nothing is selected and writes nothing. Otherwise the parameter gets ID −
            // 1, so ID 5 writes destination index 4.
            if (const auto id = getSelectedId(); id > 0 && attachment != nullptr)
                attachment->setValueAsCompleteGesture ((float) (id - 1));
        };
        // Runs showDestination once with the stored value, so the box opens on the current
        // destination.
        attachment->sendInitialUpdate();
    }
}

void RouteSelector::showDestination (float plainValue)
{
    // Rounds the plain parameter value to a destination index: 3.4 gives index 3, shown as item ID
    // 4.
    const auto index = (int) std::lround (plainValue);
    if (index >= firstGeneIndex && index >= 0)
        ensureGeneItems(); // the current destination needs its item to be shown
    const auto id = index + 1;
    // An index with no item, such as a "cloud" destination, shows "Unassigned" (ID 1) without
    // notification. onChange then does not write 0 back, and the parameter keeps its value.
    setSelectedId (indexOfItemId (id) >= 0 ? id : 1, juce::dontSendNotification);
}

void RouteSelector::ensureGeneItems()
{
    // Does nothing until setup has supplied a processor.
    if (geneItemsBuilt || processor == nullptr || firstGeneIndex < 0)
        return;
    geneItemsBuilt = true;

    auto& state = processor->getParameterState();
    const auto& list = getModulationDestinations();
    constexpr int fishCount = ParameterCounts::fish, geneCount = ParameterCounts::genes, fishPerGroup = 16;

    // A gene's item reads the part of its parameter's name after "DNA ": the gene's name, the
    // same for every fish, so eleven names serve the 2,816 items.
    std::array<juce::String, geneCount> geneNames;
    // Names are read from the first fish's genes only, which start at firstGeneIndex. A parameter
    // that is not found falls back to its ID.
    for (int gene = 0; gene < geneCount && firstGeneIndex + gene < list.size(); ++gene)
    {
        const auto& id = list[firstGeneIndex + gene];
        const auto name = state.getParameter (id) != nullptr ? state.getParameter (id)->getName (64) : id;
        geneNames[(size_t) gene] = name.contains ("DNA ") ? name.fromFirstOccurrenceOf ("DNA ", false, false) : name;
    }

    juce::PopupMenu tree;
    // Fish are grouped by 16: a takes 1, 17, 33 and so on, giving labels such as "Fish 17 - 32".
    for (int a = 1; a <= fishCount; a += fishPerGroup)
    {
        juce::PopupMenu group;
        for (int f = a; f < a + fishPerGroup; ++f)
        {
            juce::PopupMenu fish;
            for (int gene = 0; gene < geneCount; ++gene)
            {
                // Gene destinations run fish by fish. With 11 genes, fish 3 gene 4 is
                // firstGeneIndex + 2 × 11 + 4 = firstGeneIndex + 26, and its item ID is one more,
                // matching the ID showDestination selects.
                const auto index = firstGeneIndex + (f - 1) * geneCount + gene;
                if (index >= list.size())
                    break;
                fish.addItem (index + 1, geneNames[(size_t) gene], true, false);
            }
            group.addSubMenu ("Fish " + juce::String (f), std::move (fish));
        }
        tree.addSubMenu ("Fish " + juce::String (a) + " - " + juce::String (a + fishPerGroup - 1), std::move (group));
    }
    getRootMenu()->addSubMenu ("Individual fish DNA", std::move (tree)); // moved: no copy of 2,816 items
}

void RouteSelector::showPopup()
{
    // The tree must exist before the base class builds the popup from the root menu.
    ensureGeneItems();
    juce::ComboBox::showPopup();
}

//==============================================================================
LFORoutes::RowLayout LFORoutes::rowLayout (int row) noexcept
{
    // Rows are 29 high on a 37 pitch: row 0 starts at 49, and row 7 starts at 308 and ends at 337,
    // above the footer text at 348.
    const auto y = 49 + 37 * row;
    return { { 12, y, 19, 29 }, { 37, y, 245, 29 }, { 294, y, 180, 29 }, { 484, y, 76, 29 } };
}

// The LFO index is clamped into 0..3 before it builds any parameter ID or title.
LFORoutes::LFORoutes (KestrimonProcessor& processor, int lfoIndex) : index (juce::jlimit (0, 3, lfoIndex))
{
    auto& state = processor.getParameterState();
    for (int i = 0; i < 8; ++i)
    {
        auto& selector = selectors[(size_t) i];
        addAndMakeVisible (selector);
        // Binding each selector to route i's target parameter keeps it in step with every other
        // control on that parameter.
        selector.setup (processor, makeRouteTargetID (index, i));
        selector.setName ("Route " + juce::String (i + 1) + " destination");

        auto& bypass = bypasses[(size_t) i];
        bypass.setButtonText ("Bypass");
        addAndMakeVisible (bypass);
        // The attachments live in vectors declared after the controls, so they are destroyed
        // before the buttons and sliders they point at.
        bypassAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, makeRouteBypassID (index, i), bypass));

        auto& amount = amounts[(size_t) i];
        amount.setSliderStyle (juce::Slider::LinearHorizontal);
        amount.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 24);
        amount.setName ("Route " + juce::String (i + 1) + " amount");
        amount.setTooltip ("Independent route amount. Negative values invert this destination; master Amount scales all eight routes.");
        addAndMakeVisible (amount);
        amountAttachments.push_back (design::bindSlider (amount, state, makeRouteAmountID (index, i), design::percentTexts ("%"), 1.0));
    }
    // The size is set once the children exist, so the resized call that follows places every row.
    setSize (sheetWidth, sheetHeight);
}

LFORoutes::~LFORoutes() = default;

void LFORoutes::resized()
{
    // The geometry is fixed: rows use rowLayout's absolute coordinates whatever the sheet's actual
    // size.
    for (int i = 0; i < 8; ++i)
    {
        const auto row = rowLayout (i);
        selectors[(size_t) i].setBounds (row.selector);
        amounts[(size_t) i].setBounds (row.amount);
        bypasses[(size_t) i].setBounds (row.bypass);
    }
}

void LFORoutes::paint (juce::Graphics& g)
{
    // No background: the callout that hosts the sheet draws it.
    const auto& pal = design::currentPalette();
    g.setColour (pal[3]);
    g.setFont (design::getFont (14.0f, true));
    // The title uses index + 1, so LFO index 0 reads "LFO 1".
    g.drawText ("LFO " + juce::String (index + 1) + " / EIGHT ROUTES", juce::Rectangle<int> (18, 10, 310, 23), juce::Justification::centredLeft, true);

    g.setColour (pal[4]);
    g.setFont (design::getFont (10.0f, false));
    for (int i = 0; i < 8; ++i)
        g.drawText (juce::String (i + 1), rowLayout (i).number, juce::Justification::centred, false);
    g.drawText ("Signed amounts / negative inverts / master Amount scales every route", juce::Rectangle<int> (18, 348, 456, 18),
                juce::Justification::centredLeft, true);
}
