// What the editor does with keys, right-clicks and LFO drops, and how it hosts every panel's
// callouts. Message thread.

#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/motion/ModulationPopover.h"

#include <algorithm>

namespace
{
// A drag is accepted only if its description starts with this prefix. The text after the first
// colon is read as the LFO index.
constexpr const char* lfoDragPrefix = "kestrimon-lfo:";

// Walks up from the focused component through its parents, so a text editor anywhere in the focus
// chain counts.
bool isTextBoxFocused()
{
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}

// Ctrl+Shift+R without Alt. Both letter cases are accepted.
bool isRecordingKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();
    return mods.isCtrlDown() && mods.isShiftDown() && ! mods.isAltDown() && (code == 'r' || code == 'R');
}

// Reads the integer after the first colon: "kestrimon-lfo:2" gives 2. Without a colon the text is
// empty and the result is 0.
int lfoIndexOf (const juce::var& description)
{
    const auto text = description.toString();
    return text.fromFirstOccurrenceOf (":", false, false).getIntValue();
}
} // namespace

//==============================================================================
bool KestrimonEditor::keyPressed (const juce::KeyPress& key)
{
    // The recording shortcut is tried first, so during a take Ctrl+Shift+R never reaches the undo
    // and redo handling.
    if (keyPressed (key, nullptr))
        return true;

    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();
    // X11 reports a letter typed with Ctrl as its upper-case key code, with or without Shift.
    const auto z = code == 'z' || code == 'Z', y = code == 'y' || code == 'Y';
    // Only Ctrl with Z or Y, and without Alt, goes on. Any other key returns false and is left to
    // other handlers.
    if (! mods.isCtrlDown() || mods.isAltDown() || ! (z || y))
        return false;
    if (isTextBoxFocused())
        return true; // a text box's own undo, never the history's
    // Ctrl+Z undoes. Ctrl+Shift+Z and Ctrl+Y, with or without Shift, redo.
    if (z && ! mods.isShiftDown())
        return processor.undo();
    return processor.redo();
}

bool KestrimonEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // The shortcut is consumed only while a take is preparing, recording or stopping. In any other
    // state it returns false and the key passes on.
    if (! isRecordingKey (key))
        return false;
    using Recorder = kestrimon::SocialVideoRecorder;
    auto& recorder = processor.getVideoRecorder();
    const auto state = recorder.getState();
    if (state != Recorder::preparing && state != Recorder::recording && state != Recorder::stopping)
        return false;
    // While the take is stopping, the key is swallowed without asking again. In the other two
    // states a stop is requested and the video panel is shown.
    if (state != Recorder::stopping)
    {
        recorder.requestStop();
        showVideoPanel();
    }
    return true;
}

//==============================================================================
void KestrimonEditor::mouseDown (const juce::MouseEvent& e)
{
    // The editor hears the presses of every control in its layers (it listens to them); only
    // the right button is its own.
    if (! e.mods.isRightButtonDown())
        return;
    const auto inEditor = e.getEventRelativeTo (this).position;
    const auto id = findModulationTargetAt (inEditor.roundToInt());
    // findModulationTargetAt sets dropHighlight as a side effect, so it is cleared here and a
    // right-click leaves no drop highlight behind.
    dropHighlight = {};
    if (id.isNotEmpty())
        showModulationPopover (id, inEditor.toInt());
}

juce::CallOutBox* KestrimonEditor::showModulationPopover (const juce::String& parameterId, juce::Point<int> at)
{
    // Returns null and opens nothing when the id is not a destination, no opener is installed, or
    // the opener yields no content. Otherwise a 1×1 area at the click point anchors a pointing
    // callout.
    if (! ModulationPopover::isDestination (parameterId))
        return nullptr;
    if (panelOpeners.modulationPopover == nullptr)
        return nullptr;
    auto content = panelOpeners.modulationPopover (parameterId);
    if (content == nullptr)
        return nullptr;
    return &design::launchCallout (std::move (content), { at.x, at.y, 1, 1 }, this, &look, design::CalloutPlacement::pointing);
}

//==============================================================================
bool KestrimonEditor::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith (lfoDragPrefix);
}

void KestrimonEditor::itemDragMove (const SourceDetails& details)
{
    const auto before = dropHighlight;
    // Called only for its side effect on dropHighlight. The canvas repaints only when the
    // highlight changed.
    findModulationTargetAt (details.localPosition);
    if (dropHighlight != before)
        designCanvas.repaint();

    juce::Button* over = nullptr;
    // The last showing page button under the pointer wins. The pointer is converted to screen
    // coordinates to compare it with the buttons' screen bounds.
    for (auto* button : { &vectorButton, &evolveButton, &lfoButton })
        if (button->isShowing() && button->getScreenBounds().contains (localPointToGlobal (details.localPosition)))
            over = button;
    // Moving onto another button, or off all of them, restarts the hover clock, so each button
    // must be hovered for pageSpringSeconds on its own.
    if (over != springButton)
    {
        springButton = over;
        springSince = clockNow();
    }
    springPageUnderDrag (clockNow());
}

void KestrimonEditor::springPageUnderDrag (double now)
{
    // A negative springSince marks the spring as already fired for the current button.
    if (springButton == nullptr || springSince < 0.0 || now - springSince < pageSpringSeconds)
        return;
    springSince = -1.0; // once per arrival on the button
    // The click is made only while a drag is still active and the button has a handler.
    if (isDragAndDropActive() && springButton->onClick != nullptr)
        springButton->onClick();
}

void KestrimonEditor::itemDragExit (const SourceDetails&)
{
    // Clearing springButton stops a drag that has left the editor from later springing a page.
    dropHighlight = {};
    springButton = nullptr;
    designCanvas.repaint();
}

void KestrimonEditor::itemDropped (const SourceDetails& details)
{
    springButton = nullptr;
    const auto id = findModulationTargetAt (details.localPosition);
    // A route is added only when a target lies under the drop point. For example,
    // "kestrimon-lfo:1" routes LFO 1.
    if (id.isNotEmpty())
        processor.addLfoRoute (lfoIndexOf (details.description), id);
    dropHighlight = {};
    designCanvas.repaint();
}

juce::String KestrimonEditor::findModulationTargetAt (juce::Point<int> p)
{
    // The point is converted to canvas coordinates, then the search walks from the deepest
    // component at p up towards the editor. The first match wins, so a nested control with its own
    // target beats a registered parent. With no match the result is empty and the highlight stays
    // cleared.
    const auto q = designCanvas.getLocalPoint (this, p.toFloat());
    dropHighlight = {};
    for (auto* c = getComponentAt (p); c != nullptr && c != this; c = c->getParentComponent())
    {
        if (c == &sequenceGrid)
        {
            const auto& layout = sequenceGrid.getLayout();
            // Cells are 0-based but reported from 1: cell 0 gives "step1". A point on no cell
            // falls through to the map lookup for the grid itself.
            if (const auto cell = layout.cellAt (c->getLocalPoint (&designCanvas, q)); cell >= 0)
            {
                dropHighlight = designCanvas.getLocalArea (c, layout.cells[(size_t) cell]);
                return "step" + juce::String (cell + 1);
            }
        }
        if (const auto target = modulationTargets.find (c); target != modulationTargets.end())
        {
            // The highlight covers the matched component's whole bounds, in canvas coordinates.
            dropHighlight = designCanvas.getLocalArea (c, c->getLocalBounds().toFloat());
            return target->second;
        }
    }
    return {};
}

//==============================================================================
juce::CallOutBox& KestrimonEditor::showCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                                juce::LookAndFeel* calloutLook, design::CalloutPlacement placement)
{
    // The area is converted from `from`, or from the editor when it is null, into popover-layer
    // coordinates. The callout is owned by callouts until deleteFinishedPopups erases it.
    const auto inLayer = popoverLayer.getLocalArea (from != nullptr ? from : this, area);
    callouts.push_back (std::make_unique<design::OwnedCallout> (std::move (content), inLayer, &popoverLayer, calloutLook, placement,
                                                                look.menuAnchor));
    auto& box = callouts.back()->getBox();
    look.preparePopupMenuWindow (box);
    startWindowOpening (box);
    return box;
}

void KestrimonEditor::startWindowOpening (juce::Component& popover)
{
    auto* layer = popover.getParentComponent();
    // Nothing starts without an effects object or a parent layer, or when the editor is not
    // showing for this frame.
    if (effects == nullptr || layer == nullptr || ! isShowingForFrame (clockNow()))
        return;
    // The glass surface lies 32 px inside a callout's box and is drawn 0.7 inside that.
    constexpr float outlineInset = 32.7f;
    const auto b = popover.getBounds().toFloat();
    // Example: a 400×300 box gives an outline of 334.6×234.6 at offset 32.7. A box 65.4 px wide or
    // less gets zero width and is rejected by the empty check below.
    const juce::Rectangle<float> outline (b.getX() + outlineInset, b.getY() + outlineInset, juce::jmax (0.0f, b.getWidth() - 2.0f * outlineInset),
                                          juce::jmax (0.0f, b.getHeight() - 2.0f * outlineInset));
    const auto inFront = frontLayer.getLocalArea (layer, outline);
    const auto w = (float) frontLayer.getWidth(), h = (float) frontLayer.getHeight();
    if (outline.isEmpty() || inFront.isEmpty() || w <= 0.0f || h <= 0.0f)
        return;

    auto& window = transitions.window;
    // The ratio of front-layer pixels to layer units. For example, an outline 234.6 high that maps
    // to 469.2 gives a scale of 2.
    const auto layerScale = inFront.getHeight() / outline.getHeight();
    window.window = { inFront.getX() / w, inFront.getY() / h, inFront.getWidth() / w, inFront.getHeight() / h };
    // Half the outline's shorter side, capped at 24, then scaled and divided by the frame height.
    // Example: 334.6×234.6 at scale 2 with h 1000 gives min(117.3, 24) × 2 ÷ 1000 = 0.048.
    window.cornerRadius = juce::jmin (0.5f * juce::jmin (outline.getWidth(), outline.getHeight()), 24.0f) * layerScale / h;
    window.startMs = clockNow() * 1000.0;
    window.elapsed = 0.0f;
    // The geometry is stored before progress and the request count change: a pass that sees
    // the new request reads the new window.
    window.progress.store (0.0f);
    window.requests.fetch_add (1);
    // The front layer is raised so the opening draws over the other children.
    frontLayer.toFront (false);
}

bool KestrimonEditor::isShowingCallout() const
{
    // Only visible CallOutBox children count.
    for (auto* c : popoverLayer.getChildren())
        if (c->isVisible() && dynamic_cast<juce::CallOutBox*> (c) != nullptr)
            return true;
    return false;
}

void KestrimonEditor::deleteFinishedPopups()
{
    // The look's finished popup motions are dropped first. Then every callout whose isFinished
    // holds is erased, and the rest keep their order.
    look.deleteFinishedPopupMotions();
    callouts.erase (std::remove_if (callouts.begin(), callouts.end(), [] (const auto& c) { return c->isFinished(); }), callouts.end());
}
