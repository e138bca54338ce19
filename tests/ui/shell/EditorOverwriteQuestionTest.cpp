// The saves that complete the typed name after their chooser has closed (the preset's extension
// from the main menu and the sound library, the Freeze capture's, the video take's ".mp4"), on
// the real editor in a window of the test display: over an existing file they ask the chooser's
// own overwrite question inside the editor, answered here with the X server's pointer and keys
// (XTest); a refusal writes nothing and ends as a cancelled chooser does, an acceptance replaces
// the file; a name typed with its extension (which the chooser asked about) and a new name are
// not asked about; a question replaced by the next chooser or closed with the editor answers
// nothing. Choosers are answered through their seams, files are real.

#include "EditorTestSupport.h"
#include "host/editor/RealPointer.h"
#include "panels/ChooserScript.h"

#include "core/KestrimonProcessor.h"
#include "evolve/EvolveEngine.h"
#include "state/PresetDescriptions.h"
#include "support/TemporaryTestFolder.h"
#include "support/VideoTakes.h"
#include "tools/WindowReadback.h"
#include "ui/motion/FreezePanel.h"
#include "ui/panels/PresetBankPanel.h"
#include "ui/panels/PresetDescriptionPanel.h"
#include "ui/shell/KestrimonEditor.h"
#include "video/SocialVideoPanel.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace editor_overwrite_question_test
{
using namespace kestrimon::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

enum class Flow
{
    menuPreset,    // the main menu's "Save preset as..."
    libraryPreset, // the sound library's "Save as..."
    freezeCapture, // the freeze panel's "Save Freeze capture..."
    videoTake      // the video panel's "Record MP4..."
};

enum class Reply
{
    notAsked,
    clickOverwrite,
    clickCancel,
    pressReturn,
    pressEscape
};

struct SaveCase
{
    const char* name;
    Flow flow;
    const char* typed;   // what the chooser returns, in the case's folder
    const char* written; // the file the flow writes
    bool existing;       // whether `written` is there before the save
    Reply reply;
};

bool accepted (Reply r)
{
    return r == Reply::notAsked || r == Reply::clickOverwrite || r == Reply::pressReturn;
}

std::ostream& operator<< (std::ostream& os, const SaveCase& c)
{
    return os << c.name;
}

/** The save dialog answered as a person who chose `answer` would: after the panel has locked. */
struct AnsweredDialog : SocialVideoPanel::DestinationDialog
{
    AnsweredDialog (const juce::File& answer, std::function<void (const juce::File&)> onResult)
    {
        juce::MessageManager::callAsync ([answer, onResult, alive = std::weak_ptr<int> (token)] {
            if (! alive.expired())
                onResult (answer);
        });
    }
    std::shared_ptr<int> token = std::make_shared<int> (0);
};

/** The real editor in its own window, the server's pointer and keyboard, a chooser script and a
    folder of the test's own. */
class EditorSaves : public ::testing::Test
{
protected:
    EditorSaves()
    {
        processor.editorWidth.store (1400);
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (true);
    }

    ~EditorSaves() override
    {
        SocialVideoPanel::setDialogLauncher (nullptr);
        juce::PopupMenu::dismissAllActiveMenus();
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        processor.releaseResources();
    }

    void SetUp() override
    {
        ASSERT_TRUE (pointer.isValid()) << "the display offers no XTest";
        ASSERT_TRUE (waitUntil ([this] { return editor->isShowing() && editor->getPresentedFrames() >= 3; }));
        processor.setRateAndBufferSizeDetails (rate, block); // as a host does; a take records at it
        processor.prepareToPlay (rate, block);
    }

    /** Waits until the editor has presented `count` more frames. */
    bool frames (int count)
    {
        const auto start = editor->getPresentedFrames();
        return waitUntil ([&] { return editor->getPresentedFrames() >= start + count; });
    }

    /** Presses and releases the left button over the centre of c, as a person would. */
    void click (juce::Component& c)
    {
        // The press waits for the motion to arrive: a button takes the click it was seen under.
        pointer.moveTo (c.getScreenBounds().getCentre());
        waitUntil ([&] { return c.isMouseOver (true); }, 20.0);
        frames (1);
        pointer.press (1);
        frames (1);
        pointer.release (1);
        frames (2);
    }

    /** A key of the server's keyboard, typed into the window under the pointer. */
    void typeKey (juce::Component& over, unsigned long keysym)
    {
        pointer.moveTo (over.getScreenBounds().getCentre());
        waitUntil ([&] { return over.isMouseOver (true); }, 20.0);
        pointer.focusWindowUnderPointer();
        frames (1);
        pointer.pressKey (keysym);
        pointer.releaseKey (keysym);
        frames (2);
    }

    /** The brand button's main menu, then its row `title` (a menu takes no release in its
        first 250 ms, so the row's click waits until then). */
    bool chooseFromMainMenu (const juce::String& title)
    {
        click (editor->getBrandButton());
        const auto openedAt = juce::Time::getMillisecondCounterHiRes();
        juce::Component* item = nullptr;
        if (! waitUntil ([&] { return (item = findTitled (*editor, title)) != nullptr; }))
            return false;
        waitUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > openedAt + 300.0; });
        click (*item);
        return waitUntil ([&] { return findTitled (*editor, title) == nullptr; });
    }

    juce::AlertWindow* shownQuestion() { return findComponent<juce::AlertWindow> (*editor); }

    template <typename Panel>
    Panel* showing()
    {
        auto* panel = findComponent<Panel> (*editor);
        return panel != nullptr && panel->isShowing() ? panel : nullptr;
    }

    /** Processes blocks until done() holds (file jobs wait for the audio side). */
    bool processUntil (const std::function<bool()>& done)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        return waitUntil ([&] {
            buffer.clear();
            processor.processBlock (buffer, midi);
            return done();
        });
    }

    /** A whole school of eight fish captured from noise: a capture save then writes a file. */
    bool captureSchool()
    {
        setPlain (processor, "evolvefish", 8.0f);
        setPlain (processor, "evolve", 1.0f);
        processor.getEvolveEngine().requestCapture();
        juce::AudioBuffer<float> noise (2, block);
        juce::MidiBuffer midi;
        juce::Random random (11);
        return waitUntil ([&] {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    noise.setSample (ch, i, random.nextFloat() - 0.5f);
            processor.processBlock (noise, midi);
            return processor.getEvolveEngine().collectRowStats().completed >= 8;
        });
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
    RealPointer pointer;
    ChooserScript chooser;
    TemporaryTestFolder folder;
};

class SaveOverExistingFile : public EditorSaves, public ::testing::WithParamInterface<SaveCase>
{
};
} // namespace

TEST_P (SaveOverExistingFile, AsksAboutTheCompletedFileAndWritesOnlyWhenAccepted)
{
    const auto& c = GetParam();
    const auto written = folder.child (c.written);
    const auto descriptions = folder.child ("preset-descriptions.json");
    const std::string oldBytes = "the earlier save's bytes";
    const auto isPreset = c.flow == Flow::menuPreset || c.flow == Flow::libraryPreset;
    if (c.existing)
    {
        folder.writeBytes (c.written, oldBytes);
        const auto described = ! isPreset || savePresetDescription (written, "The earlier hall").wasOk();
        ASSERT_TRUE (described);
    }
    const auto oldDescriptions = descriptions.loadFileAsString();
    const auto captured = c.flow != Flow::freezeCapture || captureSchool();
    ASSERT_TRUE (captured) << "the school never finished its capture";
    const auto statusBefore = processor.getStatusMessage();
    const auto answer = folder.child (c.typed);

    // The flow, up to its chooser's answer.
    SocialVideoPanel* videoPanel = nullptr;
    switch (c.flow)
    {
        case Flow::menuPreset:
            chooser.answer ({ answer });
            ASSERT_TRUE (chooseFromMainMenu ("Save preset as..."));
            break;
        case Flow::libraryPreset:
        {
            ASSERT_TRUE (chooseFromMainMenu ("Sound library..."));
            PresetBankPanel* library = nullptr;
            ASSERT_TRUE (waitUntil ([&] { return (library = showing<PresetBankPanel>()) != nullptr && library->saveAsButton.isEnabled(); }));
            chooser.answer ({ answer });
            click (library->saveAsButton);
            break;
        }
        case Flow::freezeCapture:
            chooser.answer ({ answer });
            editor->getVectorPad().getFreezePanel().handleMenuResult (freeze::saveCaptureItem);
            break;
        case Flow::videoTake:
            SocialVideoPanel::setDialogLauncher ([answer] (const juce::File&, std::function<void (const juce::File&)> onResult) {
                return std::make_unique<AnsweredDialog> (answer, std::move (onResult));
            });
            editor->showVideoPanel();
            ASSERT_TRUE (waitUntil ([&] { return (videoPanel = showing<SocialVideoPanel>()) != nullptr && videoPanel->recordButton.isEnabled(); }));
            // The whole editor in the take: its captures are counted (see the take's end below).
            videoPanel->viewCombo.setSelectedId (2, juce::sendNotificationSync);
            frames (20); // the callout's opening motion
            click (videoPanel->recordButton);
            break;
    }

    if (c.reply != Reply::notAsked)
    {
        // The chooser's own question, about the file the flow completed, inside the editor.
        juce::AlertWindow* question = nullptr;
        ASSERT_TRUE (waitUntil ([&] { return (question = shownQuestion()) != nullptr && question->isShowing(); })) << "nothing was asked";
        EXPECT_EQ (question->getName(), "File already exists");
        // The alert's accessible description: its title, then its message.
        EXPECT_EQ (question->getDescription(),
                   "File already exists. There's already a file called: " + written.getFullPathName() + "\n\nAre you sure you want to overwrite it?");
        EXPECT_EQ (question->getParentComponent(), editor.get()) << "not inside the editor's window";
        EXPECT_FALSE (question->isOnDesktop());
        EXPECT_TRUE (question->isCurrentlyModal());
        EXPECT_LE (question->getBounds().getCentre().getDistanceFrom (editor->getLocalBounds().getCentre()), 1);
        EXPECT_EQ (&question->getLookAndFeel(), &editor->getLook());
        auto* overwrite = findTitled (*question, "Overwrite");
        auto* cancel = findTitled (*question, "Cancel");
        ASSERT_NE (overwrite, nullptr);
        ASSERT_NE (cancel, nullptr);

        // Painted by the editor's OpenGL context in the look's alert colours: the bottom left
        // margin (below the icon, beside the buttons) in the background colour, and the title
        // and message (right of the icon, above the buttons) in the text colour.
        ASSERT_TRUE (frames (3));
        const auto picture = kestrimon::tools::readWindowPixels (*editor);
        ASSERT_TRUE (picture.isValid());
        const auto& look = editor->getLook();
        const auto area = question->getBounds();
        const auto margin = area.getBottomLeft() + juce::Point<int> (8, -8);
        EXPECT_LE (channelDistance (picture.getPixelAt (margin.x, margin.y), look.findColour (juce::AlertWindow::backgroundColourId)), 8)
            << "the question does not show where it sits";
        int inked = 0;
        for (int y = area.getY() + 20; y < area.getCentreY(); ++y)
            for (int x = area.getX() + 100; x < area.getRight() - 20; ++x)
                inked += channelDistance (picture.getPixelAt (x, y), look.findColour (juce::AlertWindow::textColourId)) <= 24 ? 1 : 0;
        EXPECT_GT (inked, 200) << "no words in the question";
        if (c.flow == Flow::menuPreset && c.reply == Reply::clickOverwrite)
        {
            const auto shot = juce::File (KESTRIMON_GALLERY_OUTPUT_DIR).getChildFile ("overwrite-question.png");
            shot.getParentDirectory().createDirectory();
            shot.deleteFile();
            juce::FileOutputStream out (shot);
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }

        switch (c.reply)
        {
            case Reply::clickOverwrite: click (*overwrite); break;
            case Reply::clickCancel: click (*cancel); break;
            case Reply::pressReturn: typeKey (*question, XK_Return); break;
            case Reply::pressEscape: typeKey (*question, XK_Escape); break;
            case Reply::notAsked: break;
        }
        ASSERT_TRUE (waitUntil ([&] { return shownQuestion() == nullptr; })) << "the answer did not close the question";
    }

    if (c.flow != Flow::videoTake)
    {
        ASSERT_EQ (chooser.requests.size(), 1u);
        EXPECT_NE (chooser.requests[0].flags & juce::FileBrowserComponent::warnAboutOverwriting, 0) << "the chooser asks about what it returns";
    }

    if (! accepted (c.reply))
    {
        // Refused: nothing written, and the flow ended as a cancelled chooser ends it.
        ASSERT_TRUE (frames (10));
        const auto reopened = c.flow != Flow::libraryPreset || waitUntil ([&] { return showing<PresetBankPanel>() != nullptr; });
        EXPECT_TRUE (reopened) << "the library did not reopen";
        if (c.flow == Flow::videoTake)
        {
            EXPECT_TRUE (waitUntil ([&] { return ! videoPanel->isDialogOpen() && videoPanel->recordButton.isEnabled(); }));
            EXPECT_EQ (processor.getVideoRecorder().getState(), kestrimon::SocialVideoRecorder::idle);
        }
        EXPECT_EQ (showing<PresetDescriptionPanel>(), nullptr) << "the description form opened";
        EXPECT_FALSE (processor.isFileJobBusy());
        EXPECT_EQ (processor.getStatusMessage(), statusBefore);
        EXPECT_EQ (written.loadFileAsString().toStdString(), oldBytes);
        EXPECT_EQ (descriptions.loadFileAsString(), oldDescriptions);
        return;
    }

    // Accepted: the flow goes on as it did, and the file is replaced.
    switch (c.flow)
    {
        case Flow::menuPreset:
        case Flow::libraryPreset:
        {
            PresetDescriptionPanel* form = nullptr;
            ASSERT_TRUE (waitUntil ([&] { return (form = showing<PresetDescriptionPanel>()) != nullptr; })) << "no description form";
            EXPECT_EQ (form->getTitle(), written.getFileNameWithoutExtension());
            EXPECT_EQ (form->editor.getText(), c.existing ? "The earlier hall" : "") << "pre-filled with the replaced preset's description";
            frames (20); // the callout's opening motion
            click (form->saveButton);
            ASSERT_TRUE (processUntil ([&] { return ! processor.isFileJobBusy() && processor.getStatusMessage() != statusBefore; }));
            EXPECT_EQ (processor.getStatusMessage(), "Saved " + written.getFileName());
            break;
        }
        case Flow::freezeCapture:
            ASSERT_TRUE (processUntil ([&] { return ! processor.isFileJobBusy() && processor.getStatusMessage() != statusBefore; }));
            EXPECT_EQ (processor.getStatusMessage(), "Saved " + written.getFileName());
            EXPECT_EQ (processor.getEvolveBufferPath(), written.getFullPathName());
            break;
        case Flow::videoTake:
        {
            auto& recorder = processor.getVideoRecorder();
            // The dialog's slot empties once the start has been asked for.
            ASSERT_TRUE (waitUntil ([&] { return ! videoPanel->isDialogOpen(); }));
            ASSERT_NE (recorder.getState(), kestrimon::SocialVideoRecorder::idle) << videoPanel->statusLabel.getText();
            ASSERT_TRUE (waitUntil ([&] { return recorder.getState() != kestrimon::SocialVideoRecorder::preparing; }, takeGuardMs / 1000.0));
            ASSERT_EQ (recorder.getState(), kestrimon::SocialVideoRecorder::recording) << recorder.getStatusText();
            // A few frames' worth of audio, each with the editor's picture of it.
            for (int frame = 0; frame < 3; ++frame)
            {
                const auto captures = editor->getVideoCapture().captures.load();
                pushSine (recorder, 1600);
                ASSERT_TRUE (waitUntil ([&] { return editor->getVideoCapture().captures.load() > captures; })) << "no capture after frame " << frame;
            }
            recorder.requestStop();
            ASSERT_TRUE (waitUntil ([&] { return isOver (recorder); }, takeGuardMs / 1000.0));
            EXPECT_EQ (recorder.getStatusText(), "Saved " + written.getFileName());
            break;
        }
    }
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_NE (written.loadFileAsString().toStdString(), oldBytes) << "not replaced";
    EXPECT_GT (written.getSize(), (juce::int64) oldBytes.size());
    EXPECT_EQ (shownQuestion(), nullptr) << "asked after all";
}

// Typed names: without the extension the flow adds (asked here), with it (the chooser asked
// already) and new (nothing to ask).
INSTANTIATE_TEST_SUITE_P (
    Saves, SaveOverExistingFile,
    ::testing::Values (SaveCase { "MenuBareNameCancelled", Flow::menuPreset, "Night Hall", "Night Hall.ktpreset", true, Reply::clickCancel },
                       SaveCase { "MenuBareNameEscape", Flow::menuPreset, "Night Hall", "Night Hall.ktpreset", true, Reply::pressEscape },
                       SaveCase { "MenuBareNameOverwritten", Flow::menuPreset, "Night Hall", "Night Hall.ktpreset", true, Reply::clickOverwrite },
                       SaveCase { "MenuTypedExtension", Flow::menuPreset, "Night Hall.ktpreset", "Night Hall.ktpreset", true, Reply::notAsked },
                       SaveCase { "MenuNewName", Flow::menuPreset, "Dawn Hall", "Dawn Hall.ktpreset", false, Reply::notAsked },
                       SaveCase { "LibraryBareNameCancelled", Flow::libraryPreset, "Night Hall", "Night Hall.ktpreset", true, Reply::clickCancel },
                       SaveCase { "LibraryBareNameReturn", Flow::libraryPreset, "Night Hall", "Night Hall.ktpreset", true, Reply::pressReturn },
                       SaveCase { "CaptureBareNameCancelled", Flow::freezeCapture, "Night", "Night.ktevolve", true, Reply::clickCancel },
                       SaveCase { "CaptureBareNameReturn", Flow::freezeCapture, "Night", "Night.ktevolve", true, Reply::pressReturn },
                       SaveCase { "CaptureTypedExtension", Flow::freezeCapture, "Night.ktevolve", "Night.ktevolve", true, Reply::notAsked },
                       SaveCase { "CaptureNewName", Flow::freezeCapture, "Dawn", "Dawn.ktevolve", false, Reply::notAsked },
                       SaveCase { "VideoOtherExtensionEscape", Flow::videoTake, "clip.mov", "clip.mp4", true, Reply::pressEscape },
                       SaveCase { "VideoBareNameOverwritten", Flow::videoTake, "clip", "clip.mp4", true, Reply::clickOverwrite },
                       SaveCase { "VideoTypedExtension", Flow::videoTake, "clip.mp4", "clip.mp4", true, Reply::notAsked }),
    [] (const ::testing::TestParamInfo<SaveCase>& tested) { return std::string (tested.param.name); });

// The question belongs to its flow's one running chooser: another chooser launched in its place,
// or the editor's end, takes it away unanswered, and the save it stood for never happens.
TEST_F (EditorSaves, AQuestionReplacedOrClosedWithTheEditorWritesNothing)
{
    const std::string oldBytes = "the earlier save's bytes";
    const auto preset = folder.writeBytes ("Night Hall.ktpreset", oldBytes);
    const auto asked = [&] {
        chooser.answer ({ folder.child ("Night Hall") });
        return chooseFromMainMenu ("Save preset as...") && waitUntil ([&] { return shownQuestion() != nullptr; });
    };

    ASSERT_TRUE (asked());
    int answers = 0;
    editor->getNavigationHolder().launchChooser ({ "Load Kestrimon preset", folder.get(), "*.ktpreset",
                                                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                                                 [&] (const juce::Array<juce::File>&) { ++answers; });
    EXPECT_EQ (shownQuestion(), nullptr) << "the next chooser did not take the question's place";
    ASSERT_TRUE (frames (10));
    EXPECT_EQ (showing<PresetDescriptionPanel>(), nullptr);

    ASSERT_TRUE (asked());
    editor->removeFromDesktop();
    editor.reset();
    deliverPendingMessages(); // where a late answer would arrive
    EXPECT_EQ (answers, 0);
    EXPECT_FALSE (processor.isFileJobBusy());
    EXPECT_EQ (preset.loadFileAsString().toStdString(), oldBytes);
    EXPECT_EQ (chooser.requests.size(), 3u);
}
} // namespace editor_overwrite_question_test
