// The sound library and the main menu on the real editor in a window on the test display, driven
// by the X server's own pointer and keyboard (XTest), with the file choosers answered through
// the library's chooser seam: saving a preset with a description, finding and loading it in a
// fresh instance, overwriting it, and adding a sample folder the dice then draw from.

#include "EditorTestSupport.h"
#include "host/editor/RealPointer.h"
#include "panels/ChooserScript.h"

#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "state/PresetDescriptions.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"
#include "ui/design/Palette.h"
#include "ui/panels/PresetBankPanel.h"
#include "ui/panels/PresetDescriptionPanel.h"
#include "ui/shell/EditorLayoutRules.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/KestrimonEditor.h"
#include "ui/shell/MainMenu.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace editor_sound_library_test
{
using namespace kestrimon::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

struct OpenEditor
{
    OpenEditor()
    {
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        // Temporary windows keep their size under the test display's window manager.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (true);
    }
    ~OpenEditor()
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
};

/** The real pointer and keyboard, with the waits a person's input needs. */
struct Hands
{
    RealPointer pointer;

    bool isValid() const { return pointer.isValid(); }

    /** Presses and releases the left button over the centre of c; clicks = 2 double-clicks. */
    void click (juce::Component& c, int clicks = 1)
    {
        // The press waits for the motion to arrive: a popup menu highlights (and a release
        // triggers) only the row the pointer was seen over.
        pointer.moveTo (c.getScreenBounds().getCentre());
        waitUntil ([&] { return c.isMouseOver (true); }, 20.0);
        settle();
        for (int i = 0; i < clicks; ++i)
        {
            pointer.press (1);
            pointer.release (1);
        }
        settle();
    }

    /** Opens the editor's main menu with a click on the brand button and clicks its row
        `title`; false when the row never showed or the menu did not take the click. A menu
        ignores a release within 250 ms of opening (the release of the click that opened it),
        so the press waits until that has passed. */
    bool chooseFromMainMenu (KestrimonEditor& editor, const juce::String& title)
    {
        click (editor.getBrandButton());
        const auto openedAt = juce::Time::getMillisecondCounterHiRes();
        juce::Component* item = nullptr;
        if (! waitUntil ([&] { return (item = findTitled (editor, title)) != nullptr; }))
            return false;
        waitUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > openedAt + 300.0; });
        click (*item);
        return waitUntil ([&] { return findTitled (editor, title) == nullptr; });
    }

    /** Lets the framework take the events the server has for it. */
    static void settle()
    {
        for (int i = 0; i < 50; ++i)
            deliverPendingMessages();
    }
};

/** Processes blocks until done() holds (the builder and promotion need audio to run). */
bool processUntil (KestrimonProcessor& p, const std::function<bool()>& done, double seconds = 120.0)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    return waitUntil ([&] {
        buffer.clear();
        p.processBlock (buffer, midi);
        return done();
    }, seconds);
}

/** Corner `corner` sounds its file alone: loaded, built, promoted and cross-faded. */
bool cornerSettled (KestrimonProcessor& p, int corner, const juce::File& file)
{
    return processUntil (p, [&] {
        return p.getCornerSource (corner).path == file.getFullPathName() && ! p.getCornerView (corner).loading
               && ! p.isCornerCrossfading (corner);
    });
}

/** The left output of a click, after two seconds of silence. */
std::vector<float> clickResponse (KestrimonProcessor& p)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    for (int i = 0; i < (int) (2.0 * rate) / block; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
    std::vector<float> out;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 0.5f), buffer.setSample (1, 0, 0.5f);
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}
} // namespace

//==============================================================================
TEST (EditorShellMenu, TheShellItemsActOnTheEditorAndTheSettings)
{
    OpenEditor open;
    auto& editor = *open.editor;
    editor.mainMenuOpen = true;
    editor.handleShellMenuItem (mainmenu::menuClosed);
    EXPECT_FALSE (editor.mainMenuOpen);

    const auto darkBefore = design::darkModeSetting();
    editor.handleShellMenuItem (mainmenu::darkMode);
    EXPECT_EQ (design::darkModeSetting(), ! darkBefore);
    EXPECT_EQ (design::readDarkModeSetting(), ! darkBefore) << "written to the interface settings";
    editor.handleShellMenuItem (mainmenu::darkMode);
    EXPECT_EQ (design::readDarkModeSetting(), darkBefore);

    editor.handleShellMenuItem (mainmenu::ecoModeAuto + 2);
    EXPECT_EQ (editor.getEcoModeChoice(), ecoOff);
    EXPECT_EQ (readEcoModeSetting(), ecoOff);
    editor.handleShellMenuItem (mainmenu::ecoModeAuto + 1); // the tests keep ECO on
    EXPECT_EQ (readEcoModeSetting(), ecoOn);

    open.processor.editorZoom.store (1.25f);
    editor.handleShellMenuItem (550);
    juce::Rectangle<int> area;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor.getScreenBounds()))
        area = display->userArea;
    const auto expected = editor::interfaceScaleWindowSize (1.5f, area);
    EXPECT_EQ (editor.getWidth(), expected.x);
    EXPECT_EQ (editor.getHeight(), expected.y);
    EXPECT_EQ (open.processor.editorZoom.load(), 0.0f) << "the stored scale is cleared";

    open.processor.randomiseSequence();
    ASSERT_TRUE (open.processor.canUndo());
    editor.handleShellMenuItem (mainmenu::resetSpaces);
    EXPECT_FALSE (open.processor.canUndo()) << "resetting the spaces clears the history";
}

TEST (EditorShellMenu, TheMainMenuOpensOverTheEditorAndItsLibraryItemOpensTheLibrary)
{
    OpenEditor open;
    Hands hands;
    ASSERT_TRUE (hands.isValid());
    ASSERT_TRUE (waitUntil ([&] { return open.editor->isShowing(); }));
    hands.click (open.editor->getBrandButton());
    ASSERT_TRUE (waitUntil ([&] { return findTitled (*open.editor, "Reset spaces") != nullptr; }));
    EXPECT_TRUE (open.editor->mainMenuOpen);
    EXPECT_NE (findTitled (*open.editor, "Record video..."), nullptr);
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (waitUntil ([&] { return findTitled (*open.editor, "Reset spaces") == nullptr; }));

    ASSERT_TRUE (hands.chooseFromMainMenu (*open.editor, "Sound library..."));
    ASSERT_TRUE (waitUntil ([&] { return findComponent<PresetBankPanel> (*open.editor) != nullptr; }));
    auto* library = findComponent<PresetBankPanel> (*open.editor);
    EXPECT_FALSE (library->isSamplesTabShown());
    EXPECT_EQ (library->getHeight(), juce::jmin (open.editor->getHeight() - 104, 486));
    EXPECT_NE (library->findParentComponentOfClass<juce::CallOutBox>(), nullptr);
    EXPECT_EQ (open.editor->getNumOwnedCallouts(), 1) << "the editor owns the library's callout";
    EXPECT_FALSE (open.editor->mainMenuOpen) << "the menu's close reached the shell handler";
}

TEST (EditorSampleFolders, AddingAFolderOnTheSamplesTabFeedsTheDice)
{
    getSampleFoldersFile().deleteFile();
    auto owner = std::make_unique<OpenEditor>();
    auto& open = *owner;
    Hands hands;
    ASSERT_TRUE (hands.isValid());
    ChooserScript chooser;
    TemporaryTestFolder folder;
    const auto samples = folder.makeFolder ("Field Recordings");
    writeDecayingTone (samples.getChildFile ("Stairwell.wav"), rate, 4800, 0.05f, 6.0f);
    open.processor.prepareToPlay (rate, block);

    ASSERT_TRUE (waitUntil ([&] { return open.editor->isShowing(); }));
    hands.click (*open.editor->findControl ("Sample folder")); // the folder button
    PresetBankPanel* library = nullptr;
    ASSERT_TRUE (waitUntil ([&] { return (library = findComponent<PresetBankPanel> (*open.editor)) != nullptr && library->isShowing(); }));
    EXPECT_TRUE (library->isSamplesTabShown());

    chooser.answer ({ samples });
    hands.click (library->samplePage.addButton);
    ASSERT_TRUE (waitUntil ([&] { return chooser.requests.size() == 1; }));
    EXPECT_EQ (chooser.requests[0].title, "Add sample folders");
    // The library reopens on the Samples tab, with the folder checked.
    ASSERT_TRUE (waitUntil ([&] {
        library = findComponent<PresetBankPanel> (*open.editor);
        return library != nullptr && library->isSamplesTabShown() && library->samplePage.rememberedFolders().size() == 1;
    }));
    EXPECT_EQ (library->samplePage.activeFolders(), std::vector<juce::String> { samples.getFullPathName() });

    SampleFolderList stored;
    stored.load();
    EXPECT_EQ (stored.folders, std::vector<juce::String> { samples.getFullPathName() });
    EXPECT_EQ (stored.activeFolders, std::vector<juce::String> { samples.getFullPathName() });
    ASSERT_TRUE (processUntil (open.processor, [&] {
        const auto s = open.processor.getSampleFolderState();
        return ! s.scanning && s.foundFileCount == 1;
    }));

    setPlain (open.processor, "randomamount", 1.0f);
    open.processor.randomiseSoundsAndSettings (-1);
    ASSERT_TRUE (processUntil (open.processor, [&] { return open.processor.getCornerSource (0).path.isNotEmpty(); }));
    for (int corner = 0; corner < 8; ++corner)
        EXPECT_TRUE (open.processor.getCornerSource (corner).path.isEmpty()
                     || open.processor.getCornerSource (corner).path == samples.getChildFile ("Stairwell.wav").getFullPathName())
            << corner;
    open.processor.releaseResources();
    owner.reset(); // its builder remembers the selection too: gone before the file goes
    getSampleFoldersFile().deleteFile();
}

TEST (EditorPresets, SavedWithADescriptionThenFoundLoadedAndOverwrittenInAFreshInstance)
{
    TemporaryTestFolder folder;
    const auto wave = writeDecayingTone (folder.child ("Corner C.wav"), rate, 9600, 0.07f, 5.0f);
    const auto userBank = getDefaultSoundsFolder();
    userBank.deleteRecursively();
    getPresetBanksFile().deleteFile();
    Hands hands;
    ASSERT_TRUE (hands.isValid());
    ChooserScript chooser;
    std::vector<float> savedSound;
    const auto preset = userBank.getChildFile ("Night Hall.ktpreset");

    {
        OpenEditor first;
        auto& p = first.processor;
        p.prepareToPlay (rate, block);
        setPlain (p, "evolve", 0.0f);
        setPlain (p, "mix", 1.0f);
        setPlain (p, "x", 0.0f);
        setPlain (p, "y", 1.0f);
        setPlain (p, "z", 0.0f);
        setPlain (p, "depth", 0.0f);
        p.requestCornerSource (2, wave.getFullPathName());
        ASSERT_TRUE (cornerSettled (p, 2, wave));

        // Main menu, "Save preset as...": the chooser is answered with a bare name.
        ASSERT_TRUE (waitUntil ([&] { return first.editor->isShowing(); }));
        chooser.answer ({ userBank.getChildFile ("Night Hall") });
        ASSERT_TRUE (hands.chooseFromMainMenu (*first.editor, "Save preset as..."));
        PresetDescriptionPanel* form = nullptr;
        ASSERT_TRUE (waitUntil ([&] { return (form = findComponent<PresetDescriptionPanel> (*first.editor)) != nullptr && form->isShowing(); }));
        ASSERT_EQ (chooser.requests.size(), 1u);
        EXPECT_EQ (chooser.requests[0].title, "Save preset as");
        EXPECT_EQ (chooser.requests[0].start, userBank.getChildFile ("Untitled.ktpreset"));
        EXPECT_EQ (form->getTitle(), "Night Hall");
        EXPECT_EQ (first.editor->getNumOwnedCallouts(), 1) << "the editor owns the form's callout";

        hands.click (form->editor);
        ASSERT_TRUE (waitUntil ([&] { return form->editor.hasKeyboardFocus (true); }));
        hands.pointer.type ("Wide night hall");
        ASSERT_TRUE (waitUntil ([&] { return form->editor.getText() == "Wide night hall"; }));
        hands.click (form->saveButton);
        ASSERT_TRUE (processUntil (p, [&] { return ! p.isFileJobBusy() && preset.existsAsFile(); }));
        EXPECT_EQ (p.getStatusMessage(), "Saved Night Hall.ktpreset");
        DescriptionTable descriptions;
        ASSERT_TRUE (readDescriptionsFile (userBank.getChildFile ("preset-descriptions.json"), descriptions));
        EXPECT_EQ (descriptions.find ("Night Hall.ktpreset").value_or ("none"), "Wide night hall");
        EXPECT_TRUE (waitUntil ([&] { return findComponent<PresetDescriptionPanel> (*first.editor) == nullptr; })) << "the form closed";
        savedSound = clickResponse (p);
        p.releaseResources();
    }

    OpenEditor second;
    auto& p = second.processor;
    p.prepareToPlay (rate, block);
    ASSERT_TRUE (waitUntil ([&] { return second.editor->isShowing(); }));
    ASSERT_TRUE (hands.chooseFromMainMenu (*second.editor, "Sound library..."));
    PresetBankPanel* library = nullptr;
    ASSERT_TRUE (waitUntil ([&] {
        library = findComponent<PresetBankPanel> (*second.editor);
        return library != nullptr && library->isShowing() && ! library->isScanning();
    }));
    EXPECT_EQ (library->bankSelector.getText(), "User presets");
    ASSERT_EQ (library->getVisibleRows().size(), 1u);
    EXPECT_EQ (library->getNameForRow (0), "Night Hall");
    EXPECT_EQ (library->getEntries()[0].description, "Wide night hall");

    // A double-click on the row loads it; the library stays open.
    auto* rows = library->presetList.getViewport()->getViewedComponent();
    auto* row = rows->getComponentAt (40, library->presetList.getRowHeight() / 2);
    ASSERT_NE (row, nullptr);
    hands.click (*row, 2);
    ASSERT_TRUE (processUntil (p, [&] { return ! p.isFileJobBusy() && p.getActivePresetFile() == preset.getFullPathName(); }))
        << p.getStatusMessage();
    EXPECT_EQ (p.getStatusMessage(), "Loaded Night Hall.ktpreset");
    ASSERT_TRUE (cornerSettled (p, 2, wave));
    const auto loadedSound = clickResponse (p);
    ASSERT_EQ (loadedSound.size(), savedSound.size());
    float largest = 0.0f, difference = 0.0f;
    for (size_t i = 0; i < savedSound.size(); ++i)
    {
        largest = std::max (largest, std::abs (savedSound[i]));
        difference = std::max (difference, std::abs (savedSound[i] - loadedSound[i]));
    }
    EXPECT_GT (largest, 1.0e-3f) << "the click sounds through corner C";
    EXPECT_LE (difference, 1.0e-6f);
    ASSERT_TRUE (waitUntil ([&] { return findComponent<PresetBankPanel> (*second.editor) == library && library->getNameForRow (0) == "Night Hall (loaded)"; }));

    // Overwrite, then undo an edit made after it.
    setPlain (p, "depth", 0.5f);
    ASSERT_TRUE (waitUntil ([&] { return library->overwriteButton.isEnabled(); }));
    hands.click (library->overwriteButton);
    ASSERT_TRUE (processUntil (p, [&] { return ! p.isFileJobBusy() && p.getStatusMessage() == "Saved Night Hall.ktpreset"; }));
    p.randomiseSequence();
    ASSERT_TRUE (p.canUndo());
    ASSERT_TRUE (p.undo());
    EXPECT_FALSE (p.canUndo());
    EXPECT_TRUE (p.canRedo());
    p.releaseResources();
    userBank.deleteRecursively();
    getPresetBanksFile().deleteFile();
}
} // namespace editor_sound_library_test
