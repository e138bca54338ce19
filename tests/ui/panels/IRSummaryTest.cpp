/*
 * Checks the summary tile for slot index 2: Return, Space and left clicks call onSelect, and a
 * single audio file dropped on the tile selects the slot before asking the processor to load it.
 * Lock and freeze change the dice button and the drawing. The fixture counts selections and
 * records whether loading had already started when onSelect ran.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "state/EditorQueries.h"
#include "ui/design/Palette.h"
#include "ui/panels/IRSummary.h"

#include <gtest/gtest.h>

namespace irsummary_test
{

using namespace kestrimon::test;

void setPlain (KestrimonProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

struct TileFixture : ::testing::Test
{
    TileFixture()
    {
        host.addAndMakeVisible (tile);
        tile.setBounds (0, 0, 214, 36);
        tile.onSelect = [this] {
            ++selections;
            // Reading loading here proves the order: a load requested before the select would
            // leave this true.
            loadRequestedAtSelect = processor.getCornerView (2).loading;
        };
    }

    KestrimonProcessor processor;
    DesktopHost host { 300, 100 };
    IRSummary tile { processor, 2 };
    int selections = 0;
    bool loadRequestedAtSelect = false;
};

TEST_F (TileFixture, KeysAndClicksSelect)
{
    struct Case
    {
        juce::KeyPress key;
        bool used;
    };
    for (const auto& c : { Case { juce::KeyPress (juce::KeyPress::returnKey), true }, Case { juce::KeyPress (juce::KeyPress::spaceKey), true },
                           Case { juce::KeyPress (juce::KeyPress::tabKey), false }, Case { juce::KeyPress ('a'), false } })
    {
        const auto before = selections;
        EXPECT_EQ (tile.keyPressed (c.key), c.used);
        EXPECT_EQ (selections - before, c.used ? 1 : 0);
    }

    selections = 0;
    // A right click neither selects nor takes keyboard focus.
    tile.mouseDown (mouseEventOn (tile, { 100, 10 }, rightButton, { 100, 10 }));
    EXPECT_EQ (selections, 0);
    EXPECT_FALSE (tile.hasKeyboardFocus (false));
    tile.mouseDown (mouseEventOn (tile, { 100, 10 }, leftButton, { 100, 10 }));
    EXPECT_EQ (selections, 1);
}

TEST_F (TileFixture, OneAudioFileDropSelectsThenLoads)
{
    // An upper-case .WAV extension is still accepted, and the file need not exist.
    const auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tile-drop-test.WAV").getFullPathName();
    EXPECT_FALSE (tile.isInterestedInFileDrag ({ wav, wav }));
    EXPECT_FALSE (tile.isInterestedInFileDrag ({ "/tmp/x.txt" }));
    EXPECT_TRUE (tile.isInterestedInFileDrag ({ wav }));

    // Two files are refused outright, so nothing is selected.
    tile.filesDropped ({ wav, wav }, 5, 5);
    EXPECT_EQ (selections, 0);

    tile.fileDragEnter ({ wav }, 5, 5);
    EXPECT_TRUE (tile.isDragHover());
    tile.filesDropped ({ wav }, 5, 5);
    EXPECT_FALSE (tile.isDragHover());
    EXPECT_EQ (selections, 1);
    EXPECT_FALSE (loadRequestedAtSelect);
    const auto view = processor.getCornerView (2);
    // The file is missing, so the request may already have ended with a status message.
    EXPECT_TRUE (view.loading || view.status.isNotEmpty()); // requested (a missing file fails later)
}

TEST_F (TileFixture, LockDisablesTheDiceAndFreezeShowsItsDot)
{
    tile.refresh();
    EXPECT_TRUE (tile.getDiceButton().isEnabled() || processor.getSampleFolderState().scanning);
    // Ids count slots from 1, so lock3 belongs to slot index 2.
    setPlain (processor, "lock3", 1.0f);
    tile.refresh();
    EXPECT_FALSE (tile.getDiceButton().isEnabled());

    const design::ThemeScope theme (0);
    auto image = tile.createComponentSnapshot (tile.getLocalBounds(), true, 1.0f);
    EXPECT_LE (channelDistance (image.getPixelAt (18, 18), design::cornerColours[2]), 8); // the glyph of C
    EXPECT_GT (channelDistance (image.getPixelAt (24, 6), design::lightPalette()[3]), 40);

    setPlain (processor, "freeze3", 1.0f);
    image = tile.createComponentSnapshot (tile.getLocalBounds(), true, 1.0f);
    EXPECT_LE (channelDistance (image.getPixelAt (24, 6), design::lightPalette()[3]), 8);
}

} // namespace irsummary_test
