// The description form's refusals, driven with the X server's pointer and keyboard: a save while
// another file job runs (held deterministically: the builder is stopped and the test runs the
// job's step itself), and the 1,024-character limit, counted in characters whatever their UTF-8
// size, in the "Save preset as" flow and in the bank's "Save description" flow.

#include "EditorTestSupport.h"
#include "RealPointer.h"

#include "core/KestrimonProcessor.h"
#include "state/PresetDescriptions.h"
#include "support/ProcessorAccess.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/PresetBankPanel.h"
#include "ui/panels/PresetDescriptionPanel.h"
#include "ui/shell/KestrimonEditor.h"

#include <gtest/gtest.h>

namespace preset_description_panel_test
{
using namespace kestrimon::test;
using Access = KestrimonProcessorTestAccess;

const juce::String busySentence ("A preset is still loading or saving. Try again.");
const juce::String tooLong ("The description is too long.");

/** Writes a bank's description file holding `text` for `presetName`, as another version or a
    hand edit may have left it (no length check on this side). */
void writeStoredDescription (const juce::File& bank, const juce::String& presetName, const juce::String& text)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (presetName, text);
    ASSERT_TRUE (bank.getChildFile ("preset-descriptions.json").replaceWithText (juce::JSON::toString (juce::var (object.release()), false)));
}

juce::String storedDescription (const juce::File& preset)
{
    DescriptionTable table;
    if (! readDescriptionsFile (preset.getSiblingFile ("preset-descriptions.json"), table))
        return "(unreadable)";
    return table.find (preset.getFileName()).value_or ("(none)");
}

/** The real pointer and keyboard on a form in a window of the display. */
struct Hands
{
    RealPointer pointer;

    static void settle()
    {
        for (int i = 0; i < 50; ++i)
            deliverPendingMessages();
    }

    void click (juce::Component& c)
    {
        pointer.moveTo (c.getScreenBounds().getCentre());
        waitUntil ([&] { return c.isMouseOver (true); }, 20.0);
        settle();
        pointer.press (1);
        pointer.release (1);
        settle();
    }

    /** Types `text` at the end of the form's field with real keys, then a Left key whose caret
        step shows that every key before it has been taken (or refused) by the field. */
    ::testing::AssertionResult typeAtTheEnd (PresetDescriptionPanel& form, const juce::String& text)
    {
        // The window manager gives the window the server's keyboard on the click, a little
        // after the field has taken the focus inside it; keys typed before then would be lost.
        click (form.editor);
        if (! waitUntil ([&] {
                auto* peer = form.getPeer();
                return form.editor.hasKeyboardFocus (false) && peer != nullptr && peer->isFocused();
            }, 20.0))
            return ::testing::AssertionFailure() << "the field never took the keyboard focus";
        form.editor.moveCaretToEnd();
        pointer.type (text);
        pointer.typeChord ({ "Left" });
        if (! waitUntil ([&] { return form.editor.getCaretPosition() == form.editor.getTotalNumChars() - 1; }, 20.0))
            return ::testing::AssertionFailure() << "the keys never arrived";
        return ::testing::AssertionSuccess();
    }
};

/** A top-level window the window manager leaves alone (as the editor tests' editors are), in
    front with the keyboard. */
struct FrontWindow : juce::Component
{
    FrontWindow (int w, int h)
    {
        setSize (w, h);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        toFront (true);
    }
    ~FrontWindow() override { removeFromDesktop(); }
};

/** "Save preset as" after its chooser: the form in a callout over the plug-in's editor, over a
    processor whose builder is stopped, so that a file job stays running until the test runs
    its step. */
struct SaveForm : ::testing::Test
{
    SaveForm()
    {
        Access::stopBuilder (processor);
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (true);
    }
    ~SaveForm() override
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (hands.pointer.isValid()) << "the display offers no XTest";
        ASSERT_TRUE (waitUntil ([this] { return editor->isShowing(); }));
    }

    /** The form for `file`, once it shows; null when it never does. */
    PresetDescriptionPanel* open (const juce::File& file)
    {
        showSavePresetDialog (*editor, editor->getBrandButton(), processor, file, false, [this] { ++closed; },
                              design::CalloutPlacement::anchored, [this] { ++saved; });
        PresetDescriptionPanel* form = nullptr;
        waitUntil ([&] { return (form = findComponent<PresetDescriptionPanel> (*editor)) != nullptr && form->isShowing(); });
        return form != nullptr && form->isShowing() ? form : nullptr;
    }

    bool formShows()
    {
        auto* form = findComponent<PresetDescriptionPanel> (*editor);
        return form != nullptr && form->isShowing();
    }

    /** Runs the held file job's step; true when it ended there. */
    bool runHeldJob()
    {
        Access::runFileJob (processor);
        return ! processor.isFileJobBusy();
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
    TemporaryTestFolder folder;
    Hands hands;
    int closed = 0, saved = 0;
};

// A save pressed while another preset is being written leaves the form open with the sentence and
// the text as typed, asks nothing of the processor, and works once that job has ended.
TEST_F (SaveForm, ASaveWhileAFileJobRunsSaysSoAndWorksOnceTheJobHasEnded)
{
    ASSERT_TRUE (processor.requestFileJob (folder.child ("Other.ktpreset"), true, true, false));
    ASSERT_TRUE (processor.isFileJobBusy());
    const auto runningStatus = processor.getStatusMessage();

    const auto target = folder.child ("Night.ktpreset");
    auto* form = open (target);
    ASSERT_NE (form, nullptr);
    ASSERT_TRUE (hands.typeAtTheEnd (*form, "Dark hall"));
    ASSERT_EQ (form->editor.getText(), "Dark hall");

    hands.click (form->saveButton);
    ASSERT_TRUE (waitUntil ([&] { return form->getMessage().isNotEmpty(); }, 20.0)) << "the save was pressed";
    EXPECT_EQ (form->getMessage(), busySentence);
    EXPECT_TRUE (formShows());
    EXPECT_EQ (form->editor.getText(), "Dark hall");
    EXPECT_EQ (saved, 0);
    EXPECT_EQ (closed, 0);
    EXPECT_EQ (processor.getStatusMessage(), runningStatus) << "the running job's sentence stays";
    EXPECT_FALSE (target.exists());

    // The other job ends; the same button now saves the preset with its description.
    ASSERT_TRUE (runHeldJob());
    EXPECT_EQ (processor.getStatusMessage(), "Saved Other.ktpreset");
    hands.click (form->saveButton);
    ASSERT_TRUE (waitUntil ([&] { return ! formShows(); }, 20.0)) << "the form closes on an accepted save";
    EXPECT_EQ (saved, 1);
    EXPECT_EQ (closed, 1);
    ASSERT_TRUE (processor.isFileJobBusy());
    ASSERT_TRUE (runHeldJob());
    EXPECT_EQ (processor.getStatusMessage(), "Saved Night.ktpreset");
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (storedDescription (target), "Dark hall");
}

struct LimitCase
{
    const char* name;
    const char* character; // UTF-8: one to four bytes
    int stored;            // characters already in the field (the chosen file's stored description)
    int expected;          // characters in the field after "xy" is typed at its end
    const char* status;    // the processor's sentence after the save job
};

class SaveFormLimit : public SaveForm, public ::testing::WithParamInterface<LimitCase> {};

// The field takes characters up to 1,024 whatever their size in bytes; a longer stored text
// (only a file edited elsewhere holds one) is shown whole, and its save writes the preset and
// refuses the description with its sentence, leaving the stored one as it was.
TEST_P (SaveFormLimit, TheFieldAndTheSaveCountCharacters)
{
    const auto c = GetParam();
    const auto unit = juce::String::fromUTF8 (c.character);
    const auto before = juce::String::repeatedString (unit, c.stored);
    const auto target = folder.child ("Night.ktpreset");
    ASSERT_TRUE (target.replaceWithText ("an older file of that name"));
    writeStoredDescription (folder.get(), target.getFileName(), before);

    auto* form = open (target);
    ASSERT_NE (form, nullptr);
    ASSERT_TRUE (form->editor.getText() == before) << "pre-filled with the stored description";
    ASSERT_TRUE (hands.typeAtTheEnd (*form, "xy"));
    const auto text = form->editor.getText();
    EXPECT_EQ (text.length(), c.expected);
    EXPECT_TRUE (text == (c.expected > c.stored ? before + "x" : before));

    hands.click (form->saveButton);
    ASSERT_TRUE (waitUntil ([&] { return ! formShows(); }, 20.0));
    ASSERT_TRUE (runHeldJob());
    EXPECT_EQ (processor.getStatusMessage(), c.status);
    EXPECT_TRUE (storedDescription (target) == (c.expected <= 1024 ? text : before));
}

INSTANTIATE_TEST_SUITE_P (
    Limit, SaveFormLimit,
    ::testing::Values (LimitCase { "OneByte", "a", 1023, 1024, "Saved Night.ktpreset" },
                       LimitCase { "TwoBytes", "\xc3\xa9", 1023, 1024, "Saved Night.ktpreset" },
                       LimitCase { "FourBytes", "\xf0\x9f\x8e\xb9", 1023, 1024, "Saved Night.ktpreset" },
                       LimitCase { "FullFieldTakesNoMore", "\xc3\xa9", 1024, 1024, "Saved Night.ktpreset" },
                       LimitCase { "StoredOverTheLimit", "\xc3\xa9", 1025, 1025, "Saved Night.ktpreset. The description is too long." }),
    [] (const ::testing::TestParamInfo<LimitCase>& caseInfo) { return std::string (caseInfo.param.name); });

// The bank's "Save description": a text over the limit is refused with the sentence in the form,
// which stays open; at the limit it is stored and the form closes.
TEST (BankDescriptionForm, OverTheLimitIsRefusedInTheFormAndAtTheLimitStored)
{
    TemporaryTestFolder folder;
    const auto user = folder.makeFolder ("User presets");
    const auto preset = folder.writeBytes ("User presets/Glass.ktpreset", "x");
    const auto unit = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9");
    const auto over = juce::String::repeatedString (unit, 1025);
    writeStoredDescription (user, "Glass.ktpreset", over);

    SoundLibraryCallbacks callbacks;
    callbacks.loadPreset = [] (const juce::File&) {};
    callbacks.savePresetAs = [] (const juce::File&) {};
    callbacks.overwritePreset = [] (const juce::File&) {};
    callbacks.getActivePresetFile = [] { return juce::File(); };
    callbacks.isFileJobBusy = [] { return false; };
    callbacks.getStatusMessage = [] { return juce::String(); };
    PresetBankPanel panel (PresetBankList (folder.child ("config/PresetBanks.xml"), user.getFullPathName(), folder.child ("Factory")),
                           callbacks, false, std::make_shared<PresetBankPanel::Navigation>(), false);
    FrontWindow host { 500, 486 };
    host.addAndMakeVisible (panel);
    panel.setBounds (host.getLocalBounds());
    Hands hands;
    ASSERT_TRUE (hands.pointer.isValid()) << "the display offers no XTest";
    ASSERT_TRUE (waitUntil ([&] { return ! panel.isScanning(); }));
    ASSERT_EQ (panel.getEntries().size(), 1u);
    EXPECT_TRUE (panel.getEntries()[0].description == over) << "read back whole";

    panel.editSelectedDescription();
    auto* form = panel.getDescriptionPanel();
    ASSERT_NE (form, nullptr);
    ASSERT_TRUE (form->editor.getText() == over);
    hands.click (form->saveButton);
    ASSERT_TRUE (waitUntil ([&] { return form->getMessage().isNotEmpty(); }, 20.0)) << "the save was pressed";
    EXPECT_EQ (form->getMessage(), tooLong);
    EXPECT_TRUE (form->isShowing());
    EXPECT_TRUE (storedDescription (preset) == over) << "the stored text stays";

    const auto atLimit = juce::String::repeatedString (unit, 1024);
    form->editor.setText (atLimit, false);
    hands.click (form->saveButton);
    ASSERT_TRUE (waitUntil ([&] { return ! form->isVisible(); }, 20.0)) << "stored, the form closes";
    EXPECT_TRUE (storedDescription (preset) == atLimit);
    EXPECT_TRUE (panel.getEntries()[0].description == atLimit);
}
} // namespace preset_description_panel_test
