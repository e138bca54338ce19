/*
 * KestrimonLook draws the plug-in's controls, popup menus, tooltips and call-out boxes. It takes
 * the theme colours from the current palette and shapes from continuousRoundedRect. Every control
 * painter reads eased hover, press and toggle values from getInteractionData (created on first
 * paint) instead of the raw flags JUCE passes, and booleans stored in component properties pick
 * per-control variants. Popup windows get a PopupMotion object in preparePopupMenuWindow, which is
 * later pruned by deleteFinishedPopupMotions or dropped by tearDownPopupMotions. Glass orbs are
 * drawn by an OpenGL shader through drawShaderOrb, with software painting when it declines.
 */
#include "ui/design/KestrimonLook.h"

#include "ui/design/DesignFonts.h"
#include "ui/design/GlassOrb.h"
#include "ui/design/GlassSurface.h"
#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/RenderThreadState.h"
#include "ui/design/ValidatedValueLabel.h"

#include <juce_audio_processors/juce_audio_processors.h>

using namespace juce::gl;

namespace
{
// A property that is absent reads as false, so a flag only has to be set on the components that
// use it.
bool hasFlag (const juce::Component& c, const char* name) { return (bool) c.getProperties().getWithDefault (name, false); }

juce::Path contRR (juce::Rectangle<float> r, float exponent = 5.0f) { return design::continuousRoundedRect (r, exponent); }

const design::Palette& pal() { return design::currentPalette(); }

// A slider's text box is a child label of the slider, so this is null for any label whose parent
// is not a Slider.
juce::Slider* sliderOwning (const juce::Label& label) { return dynamic_cast<juce::Slider*> (label.getParentComponent()); }

// Only these four styles count as vertical; every other style, rotary ones included, takes the
// horizontal branch in the painters below.
bool isVerticalStyle (juce::Slider::SliderStyle s)
{
    return s == juce::Slider::LinearVertical || s == juce::Slider::LinearBarVertical || s == juce::Slider::TwoValueVertical
           || s == juce::Slider::ThreeValueVertical;
}
} // namespace

// The theme scope lives until the constructor ends, so applyThemeColours reads palette 1 when dark
// mode is set and palette 0 otherwise.
KestrimonLook::KestrimonLook (const juce::String& orbSource) : orbShader (orbSource)
{
    setDefaultSansSerifTypeface (design::getTypeface (false));
    design::ThemeScope theme (design::darkModeSetting() ? 1 : 0);
    applyThemeColours();
}

KestrimonLook::~KestrimonLook() = default;

juce::String KestrimonLook::makeOrbShaderSource() { return design::makeOrbShaderSource(); }

// Each pair below is set in order; p[0] to p[4] index the current palette, and calling this again
// re-applies whichever palette is current.
void KestrimonLook::applyThemeColours()
{
    const auto& p = pal();
    const auto accent = design::accentColour;
    const auto clear = juce::Colour (0x00000000);
    // Outlines and backgrounds set to fully transparent leave the shape to the painters in this
    // class, which draw their own rounded fills.
    const std::pair<int, juce::Colour> table[] {
        { juce::Slider::textBoxTextColourId, p[3] },
        { juce::Slider::textBoxOutlineColourId, clear },
        { juce::Slider::textBoxBackgroundColourId, clear },
        { juce::Slider::textBoxHighlightColourId, accent.withAlpha (0.25f) },
        { juce::TextEditor::backgroundColourId, p[0] },
        { juce::TextEditor::textColourId, p[3] },
        { juce::TextEditor::outlineColourId, clear },
        { juce::TextEditor::focusedOutlineColourId, clear },
        { juce::TextEditor::highlightColourId, accent.withAlpha (0.3f) },
        { juce::TextEditor::highlightedTextColourId, p[3] },
        { juce::ComboBox::backgroundColourId, p[1] },
        { juce::ComboBox::textColourId, p[3] },
        { juce::PopupMenu::backgroundColourId, clear },
        { juce::PopupMenu::textColourId, p[3] },
        { juce::PopupMenu::highlightedBackgroundColourId, p[2] },
        { juce::PopupMenu::highlightedTextColourId, accent },
        { juce::TextButton::buttonColourId, p[1] },
        { juce::TextButton::textColourOffId, p[3] },
        { juce::TextButton::textColourOnId, p[3] },
        { juce::ScrollBar::thumbColourId, p[4].withAlpha (0.55f) },
        { juce::ScrollBar::backgroundColourId, clear },
        { juce::TooltipWindow::backgroundColourId, p[1] },
        { juce::TooltipWindow::textColourId, p[3] },
        { juce::AlertWindow::backgroundColourId, p[1] },
        { juce::AlertWindow::textColourId, p[3] },
        { juce::AlertWindow::outlineColourId, p[4].withAlpha (0.55f) },
        { juce::Label::textColourId, p[3] },
        { juce::ToggleButton::textColourId, p[3] },
        { juce::ToggleButton::tickColourId, p[3] },
        { juce::ToggleButton::tickDisabledColourId, p[4] },
        { juce::Slider::backgroundColourId, p[2] },
        { juce::Slider::thumbColourId, accent },
        { juce::Slider::trackColourId, design::cornerColours[1] },
    };
    for (const auto& [id, colour] : table)
        setColour (id, colour);
}

//==============================================================================
void KestrimonLook::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                                   int thumbStart, int thumbSize, bool, bool)
{
    // The thumb alpha rises from 0.4 at rest to 0.8 with full hover and press. The thumb is inset
    // 2 px on the cross axis but never thinner than 2 px, so width 10 gives 6 px and width 4 gives
    // 2 px.
    const auto m = design::getInteractionData (bar).values();
    g.setColour (pal()[4].withAlpha (0.4f + 0.25f * m.hover + 0.15f * m.press));
    const auto thumb = vertical ? juce::Rectangle<int> (x + 2, thumbStart, juce::jmax (2, width - 4), thumbSize)
                                : juce::Rectangle<int> (thumbStart, y + 2, thumbSize, juce::jmax (2, height - 4));
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}

// The colour and highlight/down flags are ignored; the eased values drive the look so a press
// shorter than a frame still shows.
void KestrimonLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    const auto m = design::getInteractionData (button).values();
    const auto en = button.isEnabled();
    const auto bounds = button.getLocalBounds().toFloat();
    if (hasFlag (button, "captionControl"))
    {
        // A caption control has zero alpha at rest and only appears on hover or press, and it
        // shrinks by an extra 0.65 px at full press.
        g.setColour (design::controlOutlineColour (1.0f, en).withMultipliedAlpha (0.12f * m.hover + 0.08f * m.press));
        g.fillPath (contRR (bounds.reduced (0.5f + 0.65f * m.press)));
        return;
    }
    design::paintIconButtonBackground (g, bounds, m.hover, m.press, m.toggle, en);
}

// The checks run in order, so a dnaToolbar button keeps 12 pt even when short. Otherwise height 28
// gives 11 pt and height 29 gives 14 pt.
juce::Font KestrimonLook::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (hasFlag (button, "dnaToolbar"))
        return design::getFont (12.0f, true);
    if (hasFlag (button, "captionControl") || buttonHeight <= 28)
        return design::getFont (11.0f, true);
    return design::getFont (14.0f, true);
}

void KestrimonLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto m = design::getInteractionData (button).values();
    const auto en = button.isEnabled();
    g.setColour (hasFlag (button, "captionControl") ? pal()[4].withMultipliedAlpha (en ? 1.0f : 0.4f)
                                                     : design::buttonTextColour (m.toggle, en));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // Text is inset 6 px each side and 2 px top and bottom, and it sinks by the rounded press: 1
    // px at full press, 0 px below 0.5.
    const auto area = juce::Rectangle<int> (6, 2 + juce::roundToInt (m.press), juce::jmax (0, button.getWidth() - 12),
                                            juce::jmax (0, button.getHeight() - 4));
    // Toolbar buttons are limited to one line and all other buttons to two.
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, hasFlag (button, "dnaToolbar") ? 1 : 2);
}

void KestrimonLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto m = design::getInteractionData (button).values();
    const auto en = button.isEnabled();
    const auto h = (float) button.getHeight();
    // The box is at most 16 px, or h - 4 on short buttons, and is clamped to 0 when h is under 4.
    // With h = 20 and full press, f drops from 16 to 14.8.
    auto f = juce::jmin (h - 4.0f, 16.0f);
    f = juce::jmax (0.0f, f - 1.2f * m.press);
    // The left edge moves 0.6 px while the width loses 1.2 px, so the box stays horizontally
    // centred. The top moves 1.2 px, so the box sinks 0.6 px as it shrinks.
    const auto box = juce::Rectangle<float> (2.0f + 0.6f * m.press, h / 2.0f - f / 2.0f + 0.6f * m.press, f, f);
    const auto shape = contRR (box);
    g.setColour (design::controlFillColour (m.hover, m.press, m.toggle, en));
    g.fillPath (shape);
    g.setColour (design::controlOutlineColour (m.hover, en));
    g.strokePath (shape, juce::PathStrokeType (1.0f));
    // The check mark is faded by the toggle value, so it eases in and out with the button state.
    if (m.toggle > 0.0f)
        design::drawCheckMark (g, box, design::inkColour.withAlpha (en ? 1.0f : 0.4f).withMultipliedAlpha (m.toggle));

    g.setColour (pal()[3].withAlpha (en ? 1.0f : 0.4f));
    g.setFont (design::getFont (11.0f, false));
    // The label starts at a fixed 24 px, whatever size the box has shrunk to.
    g.drawText (button.getButtonText(), juce::Rectangle<int> (24, 0, juce::jmax (0, button.getWidth() - 24), button.getHeight()),
                juce::Justification::centredLeft, true);
}

void KestrimonLook::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto m = design::getInteractionData (editor).values();
    // The base colour is tinted towards the accent by at most 10% when hover and press are both
    // full.
    g.setColour (pal()[0].interpolatedWith (design::accentColour, 0.06f * m.hover + 0.04f * m.press));
    g.fillPath (contRR ({ 0.0f, 0.0f, (float) width, (float) height }));
}

// Left empty so editors get no outline; their outline colours are also cleared in
// applyThemeColours.
void KestrimonLook::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) {}

//==============================================================================
void KestrimonLook::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    design::paintGlassSurface (g, { 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f }, {}, 6, false);
}

void KestrimonLook::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                       bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                       const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    const auto x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    // Rows are inset 14 px left and right and 2 px top and bottom; the highlight pill fills this
    // area.
    const auto inner = juce::Rectangle<float> (x + 14.0f, y + 2.0f, juce::jmax (0.0f, w - 28.0f), juce::jmax (0.0f, h - 4.0f));
    const auto cy = inner.getCentreY();
    const auto right = x + w - 14.0f;

    if (isSeparator)
    {
        g.setColour (pal()[2]);
        g.drawLine (x + 22.0f, cy, right - 8.0f, cy, 1.0f);
        return;
    }

    // The motion is keyed by the item text plus its row y, so equal labels on different rows ease
    // independently. The target is on only while the item is both highlighted and active.
    const auto m = design::itemMotion (itemMotions, text + ":" + juce::String (area.getY()), isHighlighted && isActive);
    if (m.hover > 0.0f || m.press > 0.0f)
    {
        // Hover sets the pill's opacity and press tints it towards the accent, so an unhovered
        // item draws nothing.
        g.setColour (pal()[0].interpolatedWith (design::accentColour, 0.12f * m.press).withAlpha (m.hover));
        g.fillPath (contRR (inner.reduced (0.6f * m.press), 3.0f));
    }

    const auto colour = (textColour != nullptr ? *textColour : pal()[3]).withAlpha (isActive ? 1.0f : 0.4f);
    // Text starts at x + 44, after the 16 px tick slot at x + 18, and ends 44 px before the right
    // edge. With w = 200 it is 112 px wide, or 48 px when a shortcut takes 64 px of it.
    auto textArea = juce::Rectangle<float> (x + 44.0f, y + 2.0f, juce::jmax (0.0f, w - 88.0f), h - 4.0f);
    // The shortcut is drawn right-aligned in the full-width copy taken before the text area is
    // narrowed.
    const auto shortcutArea = textArea;
    if (shortcutKeyText.isNotEmpty())
        textArea.setWidth (textArea.getWidth() - juce::jmin (textArea.getWidth(), 64.0f));
    g.setColour (colour);
    g.setFont (design::getFont (14.0f, false));
    g.drawText (text, textArea, juce::Justification::centredLeft, true);

    const auto tick = juce::Rectangle<float> (x + 18.0f, cy - 8.0f, 16.0f, 16.0f);
    // A tick takes the slot in place of the icon; the icon is only drawn on unticked items.
    if (isTicked)
        design::drawCheckMark (g, tick, colour);
    else if (icon != nullptr)
        icon->drawWithin (g, tick, juce::RectanglePlacement::centred, isActive ? 1.0f : 0.4f);

    if (hasSubMenu)
        design::drawChevron (g, { right - 12.0f, cy }, true, colour);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont (design::getFont (10.0f, false));
        g.drawText (shortcutKeyText, shortcutArea, juce::Justification::centredRight, true);
    }
}

void KestrimonLook::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name)
{
    g.setColour (pal()[4]);
    g.setFont (design::getFont (11.0f, true));
    g.drawText (name, area.getX() + 12, area.getY() + 2, area.getWidth() - 24, area.getHeight() - 4, juce::Justification::centredLeft, true);
}

juce::Font KestrimonLook::getPopupMenuFont() { return design::getFont (14.0f, false); }

void KestrimonLook::drawPopupMenuUpDownArrow (juce::Graphics& g, int width, int height, bool up)
{
    const auto disc = juce::Rectangle<float> ((float) width / 2.0f - 12.0f, (float) height / 2.0f - 9.0f, 24.0f, 18.0f);
    g.setColour (pal()[1].withAlpha (0.9f));
    g.fillEllipse (disc);
    const auto c = disc.getCentre();
    juce::Path chevron;
    // With up, dy is -2, so the two ends sit 2 px below centre and the middle point 2 px above,
    // making the chevron point upward.
    const auto dy = up ? -2.0f : 2.0f;
    chevron.startNewSubPath (c.x - 4.0f, c.y - dy);
    chevron.lineTo (c.x, c.y + dy);
    chevron.lineTo (c.x + 4.0f, c.y - dy);
    g.setColour (pal()[4]);
    g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void KestrimonLook::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                               int& idealHeight)
{
    // Separators get a fixed 50 x 10 size whatever the text.
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 10;
        return;
    }
    // A non-positive standard height falls back to 32. Width is the 14 pt text width plus the 88
    // px of side space that drawPopupMenuItem reserves, at least 150; a 40.3 px label gives 41 +
    // 88 = 129, raised to 150.
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : 32;
    idealWidth = juce::jmax (150, (int) std::ceil (design::getFont (14.0f, false).getStringWidthFloat (text)) + 88);
}

juce::Component* KestrimonLook::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // A live menuParent overrides whatever parent the menu options name.
    if (auto* parent = menuParent.getComponent())
        return parent;
    return options.getParentComponent();
}

void KestrimonLook::preparePopupMenuWindow (juce::Component& popup)
{
    // Not opaque, so whatever is behind shows through around the rounded glass background.
    popup.setOpaque (false);
    // A motion is attached only while popupHost exists and is showing. A popup embedded in a
    // parent animates within that parent; a desktop popup uses the host.
    if (auto* host = popupHost.getComponent(); host != nullptr && host->isShowing())
    {
        auto* motionHost = popup.getParentComponent() != nullptr ? popup.getParentComponent() : host;
        popupMotions.push_back (std::make_unique<design::PopupMotion> (popup, motionHost, *this, animationClock));
    }

    // The anchor is captured once per arming, for the window named "menu" only. The point 8 px
    // into the popup is mapped into menuParent coordinates, from screen space when the popup has
    // no parent, and the flag is then cleared so later popups leave menuAnchor alone.
    if (captureMenuAnchor && popup.getName() == "menu")
        if (auto* parent = menuParent.getComponent())
        {
            const auto corner = popup.getPosition() + juce::Point<int> (8, 8);
            const auto inParent = popup.getParentComponent() != nullptr ? parent->getLocalPoint (popup.getParentComponent(), corner)
                                                                        : parent->getLocalPoint (nullptr, corner);
            menuAnchor = inParent;
            captureMenuAnchor = false;
        }
}

int KestrimonLook::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) { return 14; }

void KestrimonLook::deleteFinishedPopupMotions()
{
    // Finished motions are removed with erase-remove; the unique_ptrs destroy them.
    popupMotions.erase (std::remove_if (popupMotions.begin(), popupMotions.end(), [] (const auto& m) { return m->isFinished(); }),
                        popupMotions.end());
}

void KestrimonLook::tearDownPopupMotions()
{
    // Each motion is told to skip its closing surface, and any popup still alive stops using this
    // look-and-feel before all motions are destroyed.
    for (auto& m : popupMotions)
    {
        m->suppressClosingSurface = true;
        if (auto* popup = m->getPopup())
            popup->setLookAndFeel (nullptr);
    }
    popupMotions.clear();
}

//==============================================================================
void KestrimonLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto m = design::getInteractionData (box).values();
    const auto en = box.isEnabled();
    // The box shares the icon-button background and its chevron sinks by the press value, as
    // button text does.
    design::paintIconButtonBackground (g, { 0.0f, 0.0f, (float) width, (float) height }, m.hover, m.press, m.toggle, en);
    design::drawChevron (g, { (float) width - 18.0f, (float) height / 2.0f + m.press }, false,
                         pal()[3].withAlpha (en ? 1.0f : 0.4f).withMultipliedAlpha (0.65f));
}

juce::Font KestrimonLook::getComboBoxFont (juce::ComboBox& box)
{
    return hasFlag (box, "dnaToolbar") ? design::getFont (12.0f, true) : design::getFont (13.0f, false);
}

void KestrimonLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Space is kept on the right for the chevron, and more when a status dot is shown: a 160 px
    // box gives a 114 px label, or 92 px with the dot.
    const auto reserved = hasFlag (box, "spectralStatusDot") ? 68 : 46;
    label.setBounds (12, 1, juce::jmax (0, box.getWidth() - reserved), box.getHeight() - 2);
    label.setBorderSize ({});
    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options KestrimonLook::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // Rows are 32 px high, which getIdealPopupMenuItemSize takes as the standard height, and the
    // menu is at least 180 px or the box width.
    auto options = juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
                       .withStandardItemHeight (32)
                       .withMinimumWidth (juce::jmax (180, box.getWidth()));
    // When the box sits inside a plug-in editor, the menu is parented to that editor.
    if (auto* editor = box.findParentComponentOfClass<juce::AudioProcessorEditor>())
        options = options.withParentComponent (editor);
    return options;
}

//==============================================================================
void KestrimonLook::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto en = label.isEnabled();
    auto* slider = sliderOwning (label);
    const auto editing = label.isBeingEdited();

    // A fish-count box draws its own 12 pt text and returns before any other branch, and it draws
    // nothing while being edited.
    if (slider != nullptr && hasFlag (*slider, "dnaFishCount"))
    {
        if (! editing)
        {
            g.setColour (pal()[3].withAlpha (en ? 0.85f : 0.4f));
            g.setFont (design::getFont (12.0f, false));
            g.drawText (label.getText(), label.getLocalBounds(), juce::Justification::centred, true);
        }
        return;
    }

    // Only editable labels get the hover/press tint; other labels never create interaction data
    // here.
    if (label.isEditableOnSingleClick() || label.isEditableOnDoubleClick())
    {
        const auto m = design::getInteractionData (label).values();
        g.setColour (design::accentColour.withAlpha (0.1f * m.hover + 0.08f * m.press));
        g.fillRoundedRectangle ({ 1.0f, 1.0f, (float) label.getWidth() - 2.0f, (float) label.getHeight() - 2.0f }, 4.0f);
    }

    // The idle caption replaces the value when the slider has one, no valueGesture flag is set,
    // the label is not being edited and the millisecond counter has reached valueVisibleUntil. A
    // missing valueVisibleUntil reads as 0, so the caption shows at once.
    if (slider != nullptr && ! editing && slider->getProperties().contains ("idleCaption"))
    {
        const auto gesture = hasFlag (*slider, "valueGesture");
        const auto visibleUntil = (double) slider->getProperties().getWithDefault ("valueVisibleUntil", 0.0);
        if (! gesture && juce::Time::getMillisecondCounterHiRes() >= visibleUntil)
        {
            g.setColour (pal()[4]);
            g.setFont (design::getFont (10.0f, false));
            g.drawText (slider->getProperties()["idleCaption"].toString(), label.getLocalBounds(), juce::Justification::centred, true);
            return;
        }
    }
    juce::LookAndFeel_V4::drawLabel (g, label);
}

juce::Font KestrimonLook::getLabelFont (juce::Label& label)
{
    // The checks run in order: a toolbar combo box label gets 12 pt bold, a slider text box 13 pt,
    // and any other label keeps its own height, bold when flagged as a heading.
    if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()); box != nullptr && hasFlag (*box, "dnaToolbar"))
        return design::getFont (12.0f, true);
    if (sliderOwning (label) != nullptr)
        return design::getFont (13.0f, false);
    return design::getFont (label.getFont().getHeight(), hasFlag (label, "heading"));
}

//==============================================================================
void KestrimonLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                      juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto m = design::getInteractionData (slider).values();
    const auto en = slider.isEnabled();
    const auto vertical = isVerticalStyle (style);
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();

    g.setColour (pal()[2]);
    // The track is a 2 px bar centred across the slider area.
    const auto track = vertical ? juce::Rectangle<float> (area.getCentreX() - 1.0f, area.getY(), 2.0f, area.getHeight())
                                : juce::Rectangle<float> (area.getX(), area.getCentreY() - 1.0f, area.getWidth(), 2.0f);
    g.fillRoundedRectangle (track, 1.0f);

    g.setColour (slider.findColour (juce::Slider::trackColourId).withAlpha (en ? 1.0f : 0.4f));
    // The filled part runs from sliderPos down to the bottom for vertical sliders and from the
    // left edge to sliderPos for horizontal ones. A position past the track end gives an empty
    // rectangle, which is skipped.
    const auto filled = vertical ? track.withTop (juce::jmin (sliderPos, track.getBottom())) : track.withRight (juce::jmax (sliderPos, track.getX()));
    if (! filled.isEmpty())
        g.fillRoundedRectangle (filled, 1.0f);

    // Hover grows the thumb and press shrinks it. With full hover d is 0.7 and a horizontal thumb
    // is 9.4 x 15.4; with both full d is 0.25; with press alone it is 7.1 x 13.1.
    const auto d = 0.7f * m.hover - 0.45f * m.press;
    const auto centre = vertical ? juce::Point<float> (area.getCentreX(), sliderPos) : juce::Point<float> (sliderPos, area.getCentreY());
    const auto thumb = vertical ? juce::Rectangle<float> (14.0f + 2.0f * d, 8.0f + 2.0f * d).withCentre (centre)
                                : juce::Rectangle<float> (8.0f + 2.0f * d, 14.0f + 2.0f * d).withCentre (centre);
    const auto thumbColour = slider.findColour (juce::Slider::thumbColourId);
    // A halo 3 px beyond the thumb reaches alpha 0.24 with full hover and press and is invisible
    // at rest.
    g.setColour (thumbColour.withAlpha (0.12f * m.press + 0.12f * m.hover));
    g.fillPath (contRR (thumb.expanded (3.0f)));
    g.setColour (thumbColour);
    g.fillPath (contRR (thumb));
}

int KestrimonLook::getSliderThumbRadius (juce::Slider& slider)
{
    // A vertical slider's thumb is 8 px tall along the track, so its radius is 4.
    return isVerticalStyle (slider.getSliderStyle()) ? 4 : juce::LookAndFeel_V4::getSliderThumbRadius (slider);
}

void KestrimonLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                                      float endAngle, juce::Slider& slider)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    // Glass orbs read their hover from the orbHover property instead of interaction data, and fall
    // back to software painting when the shader declines.
    if (hasFlag (slider, "glassOrb"))
    {
        const auto hover = (float) slider.getProperties().getWithDefault ("orbHover", 0.0f);
        const auto mixer = hasFlag (slider, "mixerOrb");
        if (! drawShaderOrb (g, slider, area, position, hover, 2, mixer))
            design::paintGlassOrb (g, area, position, hover, false);
        return;
    }

    const auto m = design::getInteractionData (slider).values();
    // The ring is inset 18% of the shorter side, at most 12 px: a 50 px knob is inset 9 px and a
    // 100 px knob 12 px.
    const auto inset = juce::jmin (0.18f * juce::jmin (area.getWidth(), area.getHeight()), 12.0f);
    const auto shrunk = area.reduced (inset);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    g.setColour (fill.withAlpha (0.1f * m.hover + 0.12f * m.press));
    g.fillPath (contRR (shrunk.expanded (3.0f)));

    const auto r = juce::jmin (shrunk.getWidth(), shrunk.getHeight()) / 2.0f;
    const auto c = shrunk.getCentre();
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path arc;
    arc.addCentredArc (c.x, c.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (pal()[2]);
    g.strokePath (arc, stroke);
    // The value arc ends in proportion to position; for a range of -2.4 to 2.4 radians, position
    // 0.5 gives angle 0.
    const auto valueAngle = startAngle + position * (endAngle - startAngle);
    juce::Path value;
    value.addCentredArc (c.x, c.y, r, r, 0.0f, startAngle, valueAngle, true);
    g.setColour (fill);
    g.strokePath (value, stroke);

    // The knob disc is 70% of the ring diameter.
    const auto knob = juce::Rectangle<float> (1.4f * r, 1.4f * r).withCentre (c);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffcac9bf), 0.0f, c.y - r, juce::Colour (0xffb6b2a5), 0.0f, c.y + r, false));
    g.fillEllipse (knob);
    g.setColour (pal()[2]);
    g.drawEllipse (knob, 1.0f);

    // An angle of 0 points straight up, since x is sin and y is -cos. The pointer runs from 36% to
    // 64% of the radius.
    const auto dir = juce::Point<float> (std::sin (valueAngle), -std::cos (valueAngle));
    g.setColour (fill);
    g.drawLine ({ c + dir * (0.36f * r), c + dir * (0.64f * r) }, 2.2f);
}

juce::Label* KestrimonLook::createSliderTextBox (juce::Slider& slider)
{
    // The label is returned raw; the slider that asked for it takes ownership.
    auto* label = new design::ValidatedValueLabel (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, pal()[3]);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::TextEditor::textColourId, pal()[3]);
    label->setBorderSize ({});
    label->setFont (design::getFont (13.0f, false));
    return label;
}

juce::Slider::SliderLayout KestrimonLook::getSliderLayout (juce::Slider& slider)
{
    // Compact lanes use fixed rows whatever the slider height: a 11 px track at y 11, inset 4 px,
    // and a 13 px text box at y 23.
    if (hasFlag (slider, "compactLane"))
    {
        juce::Slider::SliderLayout layout;
        layout.sliderBounds = { 4, 11, slider.getWidth() - 8, 11 };
        layout.textBoxBounds = { 0, 23, slider.getWidth(), 13 };
        return layout;
    }
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

void KestrimonLook::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (pal()[1]);
    g.fillPath (contRR ({ 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f }));
    g.setColour (pal()[3]);
    g.setFont (design::getFont (14.4f, false));
    // Tooltip text may wrap onto up to six lines inside a 10 px side and 6 px top/bottom margin.
    g.drawFittedText (text, { 10, 6, width - 20, height - 12 }, juce::Justification::centredLeft, 6);
}

void KestrimonLook::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path&, juce::Image&)
{
    const auto b = box.getLocalBounds().toFloat();
    // The glass is drawn 32 px inside the box, and the passed path and image are ignored; the 36
    // px border below leaves room for that margin.
    design::paintGlassSurface (g, { 32.0f, 32.0f, juce::jmax (0.0f, b.getWidth() - 64.0f), juce::jmax (0.0f, b.getHeight() - 64.0f) }, {}, 24, true);
}

int KestrimonLook::getCallOutBoxBorderSize (const juce::CallOutBox&) { return 36; }

//==============================================================================
bool KestrimonLook::drawShaderOrb (juce::Graphics& g, juce::Component& painted, juce::Rectangle<float> area, float position, float hover,
                                   int layer, bool mixer)
{
    // Returning false tells the caller to paint its fallback. Eco mode declines unless a video
    // frame is being rendered, and so do a missing GL context and the software renderer.
    if (ecoMode && ! design::isRenderingVideoFrame())
        return false;
    auto* context = juce::OpenGLContext::getCurrentContext();
    if (context == nullptr || dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) != nullptr)
        return false;

    // shaderReady holds the latest compile result each time an orb is drawn.
    const auto ready = orbShader.checkCompilation (g.getInternalContext()).wasOk();
    shaderReady.exchange (ready);
    if (! ready)
        return false;

    // The orb is placed in editor coordinates, or top-level coordinates outside an editor; with
    // neither there is nothing to measure against.
    juce::Component* editor = painted.findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor == nullptr)
        editor = painted.getTopLevelComponent();
    if (editor == nullptr)
        return false;

    const auto origin = editor->getLocalPoint (&painted, area.getTopLeft());
    // A positive video pixel scale overrides the context's rendering scale.
    const auto pixelScale = design::videoPixelScale() > 0.0f ? design::videoPixelScale() : (float) context->getRenderingScale();
    // The scale is measured by mapping a 100 px horizontal step into editor space; under a 1.5x
    // transform it maps to 150 px, giving 1.5.
    const auto componentScale = editor->getLocalPoint (&painted, juce::Point<float> (0.0f, 0.0f))
                                    .getDistanceFrom (editor->getLocalPoint (&painted, juce::Point<float> (100.0f, 0.0f))) / 100.0f;
    const auto surface = design::backgroundColour();
    const auto size = area;

    // The values are captured by copy. Uniform locations are looked up again only when the program
    // id changes and otherwise reused from the cached uniforms.
    orbShader.onShaderActivated = [this, origin, pixelScale, componentScale, size, position, hover, layer, mixer, surface] (juce::OpenGLShaderProgram& program)
    {
        if (uniforms.program != program.getProgramID())
        {
            const auto id = program.getProgramID();
            uniforms = { id,
                         glGetUniformLocation (id, "orbField"), glGetUniformLocation (id, "orbScale"), glGetUniformLocation (id, "orbValue"),
                         glGetUniformLocation (id, "orbHover"), glGetUniformLocation (id, "orbSurface"), glGetUniformLocation (id, "orbLayer"),
                         glGetUniformLocation (id, "orbCompact") };
        }
        glUniform4f (uniforms.field, origin.x * pixelScale, origin.y * pixelScale, size.getWidth(), size.getHeight());
        glUniform1f (uniforms.scale, pixelScale * componentScale);
        glUniform1f (uniforms.value, position);
        glUniform1f (uniforms.hover, juce::jlimit (0.0f, 1.0f, hover));
        glUniform3f (uniforms.surface, surface.getFloatRed(), surface.getFloatGreen(), surface.getFloatBlue());
        glUniform1f (uniforms.layer, (float) layer);
        glUniform1f (uniforms.compact, mixer ? 1.0f : 0.0f);
    };

    g.setColour (juce::Colour (0xffffffff));
    // Layer 1 fills a square of 10.2 times min(0.28 h, 0.35 w), much larger than the area and
    // centred on it; a 100 x 100 area gives a 285.6 px square. Other layers fill the area grown by
    // 1 px and rounded out to whole pixels.
    if (layer == 1)
    {
        const auto side = 10.2f * juce::jmin (0.28f * area.getHeight(), 0.35f * area.getWidth());
        orbShader.fillRect (g.getInternalContext(), juce::Rectangle<float> (side, side).withCentre (area.getCentre()).getSmallestIntegerContainer());
    }
    else
    {
        orbShader.fillRect (g.getInternalContext(), area.expanded (1.0f).getSmallestIntegerContainer());
    }
    // Cleared after the fill, so later activations of the shader do not reuse this orb's values.
    orbShader.onShaderActivated = nullptr;
    return true;
}

// In eco mode this draws nothing at all, not even the floor light, unless a video frame is being
// rendered.
void KestrimonLook::drawCanvasOrb (juce::Graphics& g, juce::Component& canvas, juce::Slider& slider)
{
    if (ecoMode && ! design::isRenderingVideoFrame())
        return;
    // The slider's orb bounds are mapped into canvas coordinates; empty or negative sizes skip
    // drawing.
    const auto bounds = canvas.getLocalArea (&slider, getSliderLayout (slider).sliderBounds.toFloat());
    if (! (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f))
        return;
    // The value passed on is the proportion along the slider, from 0 to 1, not the raw value.
    const auto value = (float) slider.valueToProportionOfLength (slider.getValue());
    const auto hover = (float) slider.getProperties().getWithDefault ("orbHover", 0.0f);
    if (! drawShaderOrb (g, canvas, bounds, value, hover, 1, hasFlag (slider, "mixerOrb")))
        design::paintOrbFloorLight (g, bounds, value, hover);
}
