/*
 * Checks three editor panels opened from code rather than with the pointer: the global options
 * button opening a randomization panel in a callout, the eight summary tiles that select a corner
 * on Return, and the shape editor shown over the window for one corner. The fixture builds a
 * processor and its editor for each test, puts the editor on the desktop and takes it down
 * afterwards, so every test starts from a fresh editor. Panels are found by searching the editor's
 * component tree. Their appearance and removal are awaited with waitUntil rather than checked at
 * once.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/panels/IRShapeEditor.h"
#include "ui/panels/RandomizationPanel.h"
#include "ui/shell/KestrimonEditor.h"

#include <gtest/gtest.h>

namespace editor_sound_panels_test
{

using namespace kestrimon::test;

// The editor is deleted in the destructor body, so it goes before the processor member it was
// created from.
struct EditorWithPanels : ::testing::Test
{
    EditorWithPanels()
    {
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    ~EditorWithPanels() override
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
};

TEST_F (EditorWithPanels, GlobalOptionsOpensANewRandomizationPanelInACallout)
{
    // The control is looked up by name; dynamic_cast gives null if it is not a button, and the
    // assert then stops the test.
    auto* options = dynamic_cast<juce::Button*> (editor->findControl ("Global options"));
    ASSERT_NE (options, nullptr);
    EXPECT_EQ (findComponent<RandomizationPanel> (*editor), nullptr);
    // triggerClick posts the click instead of running it at once, so the panel has to be waited
    // for.
    options->triggerClick();
    ASSERT_TRUE (waitUntil ([&] { return findComponent<RandomizationPanel> (*editor) != nullptr; }));
    auto* panel = findComponent<RandomizationPanel> (*editor);
    EXPECT_NE (panel->findParentComponentOfClass<juce::CallOutBox>(), nullptr);
    EXPECT_EQ (panel->getWidth(), 480);

    // The panel's own close button must take it out of the tree, callout and all.
    panel->closeButton.triggerClick();
    EXPECT_TRUE (waitUntil ([&] { return findComponent<RandomizationPanel> (*editor) == nullptr; }));
}

TEST_F (EditorWithPanels, SummaryTilesStayHiddenAndSelectTheirCorner)
{
    // Corners are numbered 0 to 7, but the tile names count from 1, so corner 0 is named Impulse
    // 1.
    for (int corner = 0; corner < 8; ++corner)
    {
        auto& tile = editor->getSummaryTile (corner);
        EXPECT_EQ (tile.getSlot(), corner);
        EXPECT_FALSE (tile.isVisible());
        EXPECT_EQ (tile.getName(), "Impulse " + juce::String (corner + 1));
    }
    // Return on tile 5 must set the processor's editor corner to 5 and hide the tile again.
    editor->getSummaryTile (5).setVisible (true);
    editor->getSummaryTile (5).keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (processor.editorCorner.load(), 5);
    EXPECT_FALSE (editor->getSummaryTile (5).isVisible());
}

TEST_F (EditorWithPanels, OpenShapeEditorShowsTheCornersEditorOverTheWindow)
{
    // A SafePointer clears itself when the shape editor is deleted, which is how the dismissal is
    // detected below.
    juce::Component::SafePointer<IRShapeEditor> shown = editor->openShapeEditor (4);
    ASSERT_NE (shown.getComponent(), nullptr);
    EXPECT_EQ (shown->getSlot(), 4);
    EXPECT_EQ (shown->getBounds().getWidth(), 760);
    EXPECT_EQ (shown->getBounds().getHeight(), 448);
    EXPECT_TRUE (editor->isParentOf (shown));

    // Dismissing the enclosing CallOutBox deletes its content, which turns shown into null.
    shown->findParentComponentOfClass<juce::CallOutBox>()->dismiss();
    EXPECT_TRUE (waitUntil ([&] { return shown == nullptr; }));
}

} // namespace editor_sound_panels_test
