#include "EditorTestSupport.h"
#include "ui/design/Callouts.h"
#include "ui/design/KestrimonLook.h"

#include <gtest/gtest.h>

namespace popup_teardown_test
{

using namespace kestrimon::test;

// Closing the editor while a popup menu and a callout are open, in the order the editor's
// destructor uses: no closing pictures, popups left without a look, motions deleted, then the
// callouts, then the window. Also run under AddressSanitizer (scripts/run-tests.sh).
namespace
{
struct EditorLike
{
    EditorLike()
    {
        window = std::make_unique<DesktopHost> (700, 500);
        window->addAndMakeVisible (layer);
        layer.setBounds (window->getLocalBounds());
        look.popupHost = window.get();
        look.menuParent = &layer;
        window->setLookAndFeel (&look);
    }

    void openMenuAndCallout()
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (&look);
        menu.addItem (1, "Sound library...");
        menu.addSeparator();
        menu.addItem (2, "Dark mode", true, true);
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (window->localAreaToGlobal (juce::Rectangle<int> (20, 20, 10, 10))));
        deliverPendingMessages();

        auto content = std::make_unique<juce::Label> ("content", "Callout");
        content->setSize (200, 100);
        callouts.push_back (std::make_unique<design::OwnedCallout> (std::move (content), juce::Rectangle<int> (300, 200, 40, 20), &layer,
                                                                    &look, design::CalloutPlacement::pointing, look.menuAnchor));
        look.preparePopupMenuWindow (callouts.back()->getBox());
        // A few animation steps with painting, as the editor's frames would run them.
        for (int i = 0; i < 5; ++i)
        {
            for (auto& m : look.popupMotions)
                m->tick();
            deliverPendingMessages();
            juce::Thread::sleep (8);
        }
    }

    void close()
    {
        look.tearDownPopupMotions();
        callouts.clear();
        juce::PopupMenu::dismissAllActiveMenus();
        deliverPendingMessages();
        window->setLookAndFeel (nullptr);
        window.reset();
    }

    KestrimonLook look;
    std::unique_ptr<DesktopHost> window;
    juce::Component layer;
    std::vector<std::unique_ptr<design::OwnedCallout>> callouts;
};
} // namespace

TEST (PopupTeardown, ClosingWithAMenuAndACalloutOpenLeavesNothingBehind)
{
    EditorLike editor;
    editor.openMenuAndCallout();
    // The menu's window and the callout's box each got a motion. The framework may already have
    // dismissed the menu by itself (it watches focus and the pointer); its window then lives on
    // only as a fading picture.
    ASSERT_EQ (editor.look.popupMotions.size(), 2u);
    if (auto* menuWindow = editor.look.popupMotions.front()->getPopup())
    {
        EXPECT_EQ (menuWindow->getParentComponent(), &editor.layer); // menus open in the popover layer
    }

    editor.close();
    EXPECT_TRUE (editor.look.popupMotions.empty());
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false);
}

TEST (PopupTeardown, ClosingWhileAPictureFadesOut)
{
    EditorLike editor;
    editor.openMenuAndCallout();
    // The callout is dismissed: its picture starts fading in the layer, then the editor closes.
    editor.callouts.back()->getBox().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    for (int i = 0; i < 200 && ! editor.callouts.back()->isFinished(); ++i)
    {
        deliverPendingMessages();
        juce::Thread::sleep (2);
    }
    ASSERT_TRUE (editor.callouts.back()->isFinished());
    editor.close();
    EXPECT_TRUE (editor.look.popupMotions.empty());
}

} // namespace popup_teardown_test
