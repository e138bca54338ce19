// Takes of the real editor in a window of the display: what its OpenGL render calls put into
// the take's pictures, decoded from the saved file, and a take made with the server's pointer
// through the video panel and the recording indicator.

#include "EditorTestSupport.h"
#include "host/editor/RealPointer.h"
#include "support/TemporaryTestFolder.h"
#include "support/VideoTakes.h"
#include "video/MediaProbe.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/PopupMotion.h"
#include "ui/shell/KestrimonEditor.h"
#include "video/SocialVideoPanel.h"
#include "video/TakeFrameComposition.h"
#include "video/VideoFileNames.h"

#include <gtest/gtest.h>

namespace editor_video_take_test
{

using namespace kestrimon::test;

struct Swatch : juce::Component
{
    explicit Swatch (juce::Colour c) : colour (c) { setSize (220, 160); }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};

struct EditorTake : ::testing::Test
{
    EditorTake()
    {
        processor.editorWidth.store (1400);
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    ~EditorTake() override
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (waitUntil ([this] { return editor->isShowing() && editor->getPresentedFrames() >= 3; }));
    }

    /** Shows a swatch in a callout of the editor's own, its surface's corner at `at` (design
        canvas), and waits until it has opened. */
    juce::CallOutBox& showSwatch (juce::Colour colour, juce::Point<int> at)
    {
        auto& box = editor->showCallout (std::make_unique<Swatch> (colour), { at.x - 8, at.y - 8, 1, 1 }, &editor->getDesignCanvas(),
                                         &editor->getLook(), design::CalloutPlacement::anchored);
        EXPECT_TRUE (waitForOpening (box));
        return box;
    }

    /** Until the popup's motion has taken the steps of its whole opening. */
    bool waitForOpening (juce::Component& popup)
    {
        return waitUntil ([&] {
            for (auto& motion : editor->getLook().popupMotions)
                if (motion->getPopup() == &popup)
                    return motion->getStepCount() > design::PopupMotion::openSeconds * design::PopupMotion::stepsPerSecond + 2;
            return false;
        });
    }

    /** Records `count` whole-editor pictures: after each frame's worth of audio, the next
        capture. */
    ::testing::AssertionResult recordPictures (int count)
    {
        auto& recorder = processor.getVideoRecorder();
        for (int i = 0; i < count; ++i)
        {
            const auto captures = editor->getVideoCapture().captures.load();
            pushSine (recorder, 1600); // 1/30 s at 48 kHz
            if (! waitUntil ([&] { return editor->getVideoCapture().captures.load() > captures; }))
                return ::testing::AssertionFailure() << "no capture after frame " << i;
        }
        recorder.requestStop();
        if (! waitUntil ([&] { return isOver (recorder); }, takeGuardMs / 1000.0))
            return ::testing::AssertionFailure() << "the take never ended";
        if (recorder.getState() != kestrimon::SocialVideoRecorder::saved)
            return ::testing::AssertionFailure() << recorder.getStatusText();
        return ::testing::AssertionSuccess();
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
    TemporaryTestFolder folder;
};

/** The decoded colour of a take frame at a design-canvas point, for the square format's band
    (the whole-editor picture is 980 × 700, centred in it). */
juce::Colour colourAt (const std::vector<juce::uint8>& rgb, const kestrimon::TakeFrameGeometry& g, juce::Point<float> design)
{
    const auto scale = 700.0f / 1000.0f;
    const auto x = juce::roundToInt ((float) (g.width - 980) * 0.5f + design.x * scale);
    const auto y = juce::roundToInt ((float) g.bandTop + design.y * scale);
    const auto at = ((size_t) y * (size_t) g.width + (size_t) x) * 3;
    return juce::Colour (rgb[at], rgb[at + 1], rgb[at + 2]);
}

TEST_F (EditorTake, APopupMarkedExcludeFromVideoStaysOutOfTheWholeEditorPicture)
{
    if (ffmpegTool().isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    auto& shown = showSwatch (juce::Colour (0xff10c040), { 300, 300 });
    auto& excluded = showSwatch (juce::Colour (0xffe01010), { 860, 300 });
    excluded.getProperties().set (design::PopupMotion::excludeFromVideoProperty, true);
    const auto shownCentre = editor->getDesignCanvas().getLocalArea (shown.getChildComponent (0), shown.getChildComponent (0)->getLocalBounds()).getCentre().toFloat();
    const auto excludedCentre = editor->getDesignCanvas().getLocalArea (excluded.getChildComponent (0), excluded.getChildComponent (0)->getLocalBounds()).getCentre().toFloat();

    kestrimon::VideoTakeSettings settings;
    settings.view = 1;
    settings.format = 2;
    const auto target = folder.child ("popups.mp4");
    ASSERT_TRUE (startTake (processor.getVideoRecorder(), target, settings));
    ASSERT_TRUE (recordPictures (4));

    const auto geometry = kestrimon::TakeFrameGeometry::forSettings (settings);
    juce::String error;
    const auto rgb = decodeFrameRgb (target, 3, geometry.width, geometry.height, error);
    ASSERT_FALSE (rgb.empty()) << error;
    const auto green = colourAt (rgb, geometry, shownCentre), underRed = colourAt (rgb, geometry, excludedCentre);
    EXPECT_GT (green.getGreen(), 150) << "the popup that belongs in the picture is missing";
    EXPECT_LT (green.getRed(), 90);
    EXPECT_FALSE (underRed.getRed() > 150 && underRed.getGreen() < 90) << "the excluded popup is in the picture";
}

// A take that fails while the video panel is closed (here its target is a folder, which the
// finished file cannot replace) says why in the editor's status strip, and says it once: a
// later sentence is not covered by the same failure again.
TEST_F (EditorTake, ATakeThatFailsWithThePanelClosedSaysWhyInTheStatusStrip)
{
    auto& recorder = processor.getVideoRecorder();
    const auto target = folder.child ("taken.mp4");
    ASSERT_TRUE (target.createDirectory().wasOk());
    kestrimon::VideoTakeSettings settings;
    settings.view = 1; // the whole editor, whose captures the test can count
    ASSERT_TRUE (startTake (recorder, target, settings));
    const auto captures = editor->getVideoCapture().captures.load();
    pushSine (recorder, 1600);
    ASSERT_TRUE (waitUntil ([&] { return editor->getVideoCapture().captures.load() > captures; }));
    recorder.requestStop();
    ASSERT_TRUE (waitUntil ([&] { return isOver (recorder); }, takeGuardMs / 1000.0));
    ASSERT_EQ (recorder.getState(), kestrimon::SocialVideoRecorder::failed) << recorder.getStatusText();
    EXPECT_TRUE (waitUntil ([&] { return processor.getStatusMessage() == recorder.getStatusText(); }))
        << "the strip says \"" << processor.getStatusMessage() << "\"";

    processor.setStatusMessage ("Loaded Night Hall.ktpreset");
    const auto frames = editor->getPresentedFrames();
    ASSERT_TRUE (waitUntil ([&] { editor->getDesignCanvas().repaint(); return editor->getPresentedFrames() > frames + 3; }));
    EXPECT_EQ (processor.getStatusMessage(), "Loaded Night Hall.ktpreset");
}

//==============================================================================
/** The save dialog held open until the test answers it. */
struct HeldDialog : SocialVideoPanel::DestinationDialog
{
};

template <typename Type>
Type* findShowing (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child); found != nullptr && found->isShowing())
            return found;
        if (auto* inner = findShowing<Type> (*child))
            return inner;
    }
    return nullptr;
}

struct PanelTake : EditorTake
{
    PanelTake() { processor.setRateAndBufferSizeDetails (48000.0, 512); } // the rate a take records at
    ~PanelTake() override { SocialVideoPanel::setDialogLauncher (nullptr); }

    void click (juce::Component& c)
    {
        pointer.moveTo (c.getScreenBounds().getCentre());
        frames (2);
        pointer.press (1);
        frames (1);
        pointer.release (1);
        frames (2);
    }

    void frames (int n)
    {
        const auto start = editor->getPresentedFrames();
        waitUntil ([&] { return editor->getPresentedFrames() >= start + n; });
    }

    RealPointer pointer;
};

TEST_F (PanelTake, TheChooserLocksThePanelAndItsAnswerRecordsAnMp4ThatTheIndicatorStops)
{
    ASSERT_TRUE (pointer.isValid()) << "the display offers no XTest";
    juce::File proposal;
    std::function<void (const juce::File&)> answer;
    SocialVideoPanel::setDialogLauncher ([&] (const juce::File& proposed, std::function<void (const juce::File&)> onResult) {
        proposal = proposed;
        answer = std::move (onResult);
        return std::make_unique<HeldDialog>();
    });

    editor->showVideoPanel();
    SocialVideoPanel* panel = nullptr;
    ASSERT_TRUE (waitUntil ([&] { return (panel = findShowing<SocialVideoPanel> (*editor)) != nullptr; }));
    ASSERT_TRUE (waitForOpening (*panel->getParentComponent()));
    editor->showVideoPanel();
    EXPECT_EQ (findShowing<SocialVideoPanel> (*editor), panel) << "a second opening brings the first panel forward";

    click (panel->recordButton);
    ASSERT_TRUE (waitUntil ([&] { return answer != nullptr; })) << "the record button opened no chooser";
    EXPECT_EQ (proposal, kestrimon::nextFreeVideoFile (panel->makeTakeSettings(), kestrimon::videoTakeFolder()));
    EXPECT_TRUE (panel->isDialogOpen());
    for (auto* c : std::initializer_list<juce::Component*> { &panel->viewCombo, &panel->focusToggle, &panel->formatCombo, &panel->qualityCombo,
                                                             &panel->titleEditor, &panel->subtitleEditor, &panel->recordButton })
        EXPECT_FALSE (c->isEnabled()) << c->getName() << " takes input while the chooser is open";

    answer (folder.child ("clip.mov"));
    auto& recorder = processor.getVideoRecorder();
    ASSERT_TRUE (waitUntil ([&] { return recorder.getState() == kestrimon::SocialVideoRecorder::recording && ! panel->isDialogOpen(); }))
        << panel->statusLabel.getText();
    pushSine (recorder, 4800);

    // The panel is modal, yet the indicator takes the click: the take stops and the panel closes.
    auto& indicator = editor->getRecordingIndicator();
    ASSERT_TRUE (waitUntil ([&] { return indicator.isShowing() && indicator.getFade() >= 1.0f; }));
    EXPECT_EQ (indicator.getButtonText(), "Stop recording");
    click (indicator);
    ASSERT_TRUE (waitUntil ([&] { return isOver (recorder); }, takeGuardMs / 1000.0));
    EXPECT_EQ (recorder.getStatusText(), "Saved clip.mp4");
    EXPECT_EQ (recorder.getSavedFile(), folder.child ("clip.mp4"));
    EXPECT_TRUE (folder.child ("clip.mp4").existsAsFile());
    EXPECT_TRUE (waitUntil ([&] { return ! editor->isVideoPanelShowing(); })) << "the panel stayed open";
}
} // namespace editor_video_take_test
