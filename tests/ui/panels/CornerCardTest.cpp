/*
 * Tests CornerCard, the panel for one corner, against a real KestrimonProcessor. It covers filter
 * text formatting and parsing, slider bindings, file-drop acceptance, repainting driven by change,
 * fingerprinting, mouse routing between the shape editor and a file chooser, and theme colours.
 * ChooserSeam replaces the card's static chooserLauncher with a recorder, so a test plays the
 * dialog by calling the captured handler itself. CardFixture hosts a card for corner index 4,
 * whose parameters end in 5, at 214 by 154 in a DesktopHost with the look set. Outcomes are read
 * back through processor.getCornerView, because the card only hands requests to the processor.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"
#include "ui/panels/CornerCard.h"

#include <gtest/gtest.h>

namespace corner_card_test
{

using namespace kestrimon::test;

/** Answers the card's file chooser instead of the native dialog for one test. */
struct ChooserSeam
{
    // The previous launcher is saved and restored by the destructor, so the seam must outlive
    // every launch it records; its lambda refers to it.
    ChooserSeam()
    {
        saved = CornerCard::chooserLauncher();
        CornerCard::chooserLauncher() = [this] (juce::FileChooser&, const juce::String& t, std::function<void (const juce::File&)> a) {
            ++launches;
            title = t;
            // The result handler is kept so the test can answer later, possibly after the card is
            // gone.
            answer = std::move (a);
        };
    }
    ~ChooserSeam() { CornerCard::chooserLauncher() = saved; }

    CornerCard::ChooserLauncher saved;
    int launches = 0;
    juce::String title;
    std::function<void (const juce::File&)> answer;
};

struct CardFixture : ::testing::Test
{
    // The look is set on the host before the card is added, so the card draws with it.
    CardFixture()
    {
        host.setLookAndFeel (&look);
        card = std::make_unique<CornerCard> (processor, 4);
        host.addAndMakeVisible (*card);
        card->setBounds (0, 0, 214, 154);
    }
    ~CardFixture() override
    {
        // The card is destroyed before the look is removed from the host. The members are declared
        // in the order processor, look, host, so the host is destroyed before the look it points
        // to and the processor after both.
        card.reset();
        host.setLookAndFeel (nullptr);
    }

    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 300, 200 };
    std::unique_ptr<CornerCard> card;
};

//==============================================================================
struct FilterTextCase
{
    double value;
    bool highpass;
    const char* text;
};

class CornerFilterText : public ::testing::TestWithParam<FilterTextCase> {};

// Only a filter's bypass end reads "Off": a low-pass at 20 Hz and a high-pass at its top cut.
TEST_P (CornerFilterText, ShowsOffKiloOrWholeHertz)
{
    EXPECT_EQ (CornerCard::filterText (GetParam().value, GetParam().highpass), GetParam().text);
}

// The bypass end reads "Off" only for its own filter type: 20 for a high-pass, 19999 for a
// low-pass. Values below 1000 drop the fraction (440.7 shows "440"), and values from 1000 up show
// kilohertz to one decimal (19999 shows "20.0k").
INSTANTIATE_TEST_SUITE_P (Values, CornerFilterText,
                          ::testing::Values (FilterTextCase { 20.0, true, "Off" }, FilterTextCase { 20.0, false, "20" },
                                             FilterTextCase { 19999.0, false, "Off" }, FilterTextCase { 19999.0, true, "20.0k" },
                                             FilterTextCase { 2500.0, true, "2.5k" }, FilterTextCase { 440.7, false, "440" },
                                             FilterTextCase { 999.0, true, "999" }, FilterTextCase { 1000.0, false, "1.0k" }));

struct FilterParseCase
{
    const char* text;
    bool highpass;
    double value;
};

class CornerFilterParse : public ::testing::TestWithParam<FilterParseCase> {};

TEST_P (CornerFilterParse, ReadsOffKiloAndPlainNumbers)
{
    EXPECT_DOUBLE_EQ (CornerCard::filterFromText (GetParam().text, GetParam().highpass), GetParam().value);
}

// "Off" in any case, with surrounding spaces, reads as the bypass end: 20 for a high-pass and
// 20000 for a low-pass. A "k" suffix multiplies by 1000, "250 Hz" reads 250, and "offset" is not
// "Off" and reads 0.
INSTANTIATE_TEST_SUITE_P (Texts, CornerFilterParse,
                          ::testing::Values (FilterParseCase { "off", true, 20.0 }, FilterParseCase { "OFF", false, 20000.0 },
                                             FilterParseCase { "2.5k", true, 2500.0 }, FilterParseCase { "2.5K", false, 2500.0 },
                                             FilterParseCase { "440", true, 440.0 }, FilterParseCase { "250 Hz", false, 250.0 },
                                             FilterParseCase { " Off ", true, 20.0 }, FilterParseCase { "offset", false, 0.0 }));

TEST_F (CardFixture, SlidersShowAndParseTheirValues)
{
    struct Case
    {
        ParameterSlider& slider;
        double value;
        const char* text;
    };
    // Percentages are rounded to whole numbers, so 0.004 shows "0%".
    for (const auto& c : { Case { card->getStretchSlider(), 2.0, "2.0x" }, Case { card->getHarmonicsSlider(), 0.004, "0%" },
                           Case { card->getVolumeSlider(), 0.5, "50%" }, Case { card->getLowpassSlider(), 2500.0, "2.5k" } })
        EXPECT_EQ (c.slider.getTextFromValue (c.value), c.text);

    // Typed percentages are divided by 100: "50" becomes 0.5.
    EXPECT_DOUBLE_EQ (card->getVolumeSlider().getValueFromText ("50"), 0.5);
    EXPECT_DOUBLE_EQ (card->getHighpassSlider().getValueFromText ("off"), 20.0);
    EXPECT_DOUBLE_EQ (card->getLowpassSlider().getValueFromText ("2.5k"), 2500.0);

    // Bound to corner E's parameters.
    setPlain (processor, "volume5", 1.5f);
    // The slider follows the parameter of the card's own corner, index 4, which carries the suffix
    // 5.
    EXPECT_NEAR (card->getVolumeSlider().getValue(), 1.5, 1e-3);
}

//==============================================================================
struct DropCase
{
    const char* name;
    juce::StringArray files;
    bool accepted;
};

class CornerDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P (CornerDrop, TakesExactlyOneAudioFile)
{
    // A real folder is created so the "$FOLDER" case names an existing directory rather than a
    // file.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corner-drop-folder");
    folder.createDirectory();
    auto files = GetParam().files;
    files.set (0, files[0].replace ("$FOLDER", folder.getFullPathName()));

    KestrimonProcessor processor { false };
    CornerCard card (processor, 2);
    // Only one file with a wav or flac extension, in any case, is accepted.
    EXPECT_EQ (card.isInterestedInFileDrag (files), GetParam().accepted);

    const auto before = processor.getCornerView (2);
    // Rejected lists are dropped too, so the check also covers filesDropped ignoring them by
    // itself.
    card.filesDropped (files, 10, 10);
    EXPECT_FALSE (card.isDragHovering());
    // An accepted drop is a request: the corner loads (or reports its failure) from then on.
    const auto after = processor.getCornerView (2);
    EXPECT_EQ (after.loading || after.status.isNotEmpty(), GetParam().accepted) << GetParam().name;
    folder.deleteRecursively();
}

// The naming lambda turns the case names into test names by replacing spaces with underscores.
INSTANTIATE_TEST_SUITE_P (Files, CornerDrop,
                          ::testing::Values (DropCase { "capital WAV", { "/tmp/room.WAV" }, true },
                                             DropCase { "flac", { "/tmp/room.flac" }, true },
                                             DropCase { "two files", { "/tmp/a.wav", "/tmp/b.wav" }, false },
                                             DropCase { "folder", { "$FOLDER" }, false },
                                             DropCase { "text file", { "/tmp/notes.txt" }, false }),
                          [] (const auto& testInfo) { return juce::String (testInfo.param.name).replaceCharacter (' ', '_').toStdString(); });

//==============================================================================
TEST_F (CardFixture, RepaintsExactlyWhenWhatItShowsChanges)
{
    // The first refresh records the initial state; refresh returns whether anything shown changed.
    card->refresh();
    EXPECT_FALSE (card->refresh()); // nothing changed

    struct Change
    {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Change> changes {
        { "freeze", [&] { setPlain (processor, "freeze5", 1.0f); } },
        { "lock", [&] { setPlain (processor, "lock5", 1.0f); } },
        { "start", [&] { setPlain (processor, "start5", 0.25f); } },
        { "end", [&] { setPlain (processor, "end5", 0.75f); } },
        { "shape point", [&] { processor.setIRShape (4, { { 0.5f, 1.5f, 0.1f } }); } },
        { "shape gain", [&] { processor.setIRShape (4, { { 0.5f, 0.5f, 0.1f } }); } },
    };
    // Each change must make exactly one refresh report true, and the next one false.
    for (const auto& c : changes)
    {
        c.apply();
        EXPECT_TRUE (card->refresh()) << c.what;
        EXPECT_FALSE (card->refresh()) << c.what;
    }

    // A change elsewhere (another corner, a parameter not shown) repaints nothing.
    setPlain (processor, "freeze1", 1.0f);
    setPlain (processor, "volume5", 1.7f);
    EXPECT_FALSE (card->refresh());
}

TEST (CornerFingerprint, TreatsBothZerosAlikeAndSeesEveryPeak)
{
    CornerView view;
    const std::array<float, 4> zeros { 0.0f, 1.0f, 0.0f, 0.0f }, negativeZero { -0.0f, 1.0f, -0.0f, 0.0f };
    // Equal fingerprints here require +0 and -0 to hash alike.
    EXPECT_EQ (CornerCard::fingerprint (view, {}, zeros), CornerCard::fingerprint (view, {}, negativeZero));
    auto changed = view;
    // A single overview entry must change the fingerprint, not only a coarse summary.
    changed.overview[255] = 0.5f;
    EXPECT_NE (CornerCard::fingerprint (view, {}, zeros), CornerCard::fingerprint (changed, {}, zeros));
    changed = view;
    changed.status = "Could not read";
    EXPECT_NE (CornerCard::fingerprint (view, {}, zeros), CornerCard::fingerprint (changed, {}, zeros));
}

//==============================================================================
TEST_F (CardFixture, WaveformClickOpensOneShapeEditorAndElsewhereTheChooser)
{
    ChooserSeam seam;
    int made = 0;
    card->makeShapeEditor = [&] (int corner) {
        EXPECT_EQ (corner, 4);
        ++made;
        auto c = std::make_unique<juce::Component>();
        c->setSize (76, 44);
        return c;
    };

    // Pending messages are delivered after each press, so any work the card posts runs before the
    // checks.
    const auto click = [&] (float x, float y) {
        card->mouseDown (mouseEventOn (*card, { x, y }, leftButton, { x, y }));
        deliverPendingMessages();
    };
    click (50.0f, 60.0f);
    EXPECT_EQ (made, 1);
    ASSERT_NE (card->getOpenShapeEditor(), nullptr);
    // While an editor is showing, a second press in the zone creates nothing new.
    click (60.0f, 70.0f); // still showing: no second editor
    EXPECT_EQ (made, 1);

    // The zone is open on its right and bottom edges: x = w − 104 opens the chooser.
    click (110.0f, 60.0f);
    EXPECT_EQ (seam.launches, 1);
    // Index 4 appears to the user as corner 5.
    EXPECT_EQ (seam.title, "Choose impulse response for corner 5");
    // y 111 is on the zone's open bottom edge, so this press reaches the chooser as well.
    click (50.0f, 111.0f);
    EXPECT_EQ (seam.launches, 2);

    // A right press does nothing.
    card->mouseDown (mouseEventOn (*card, { 150.0f, 140.0f }, rightButton, { 150.0f, 140.0f }));
    EXPECT_EQ (seam.launches, 2);
    EXPECT_EQ (made, 1);
}

TEST_F (CardFixture, ChooserAnswersLoadOnlyAnExistingFileIntoALiveCard)
{
    ChooserSeam seam;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corner-chooser.wav");
    file.replaceWithText ("not audio, but a file"); // the loader reports it; the card only hands it over

    // A press at (150, 20) is outside the waveform zone, so it launches the chooser.
    card->mouseDown (mouseEventOn (*card, { 150.0f, 20.0f }, leftButton, { 150.0f, 20.0f }));
    ASSERT_TRUE (seam.answer != nullptr);
    // An empty file counts as a cancelled dialog: nothing is requested.
    seam.answer (juce::File()); // cancelled
    EXPECT_FALSE (processor.getCornerView (4).loading);
    // A file that does not exist is ignored as well.
    seam.answer (file.getSiblingFile ("missing.wav"));
    EXPECT_FALSE (processor.getCornerView (4).loading);
    seam.answer (file);
    const auto view = processor.getCornerView (4);
    EXPECT_TRUE (view.loading || view.status.isNotEmpty());

    // A card deleted before the chooser answers: nothing happens (a request would clear the
    // corner's failure sentence).
    ASSERT_TRUE (waitUntil ([&] { return processor.getCornerView (4).status.isNotEmpty(); }));
    card->mouseDown (mouseEventOn (*card, { 150.0f, 20.0f }, leftButton, { 150.0f, 20.0f }));
    // The handler is copied before the card is destroyed, so the test can still call it
    // afterwards.
    auto late = seam.answer;
    card.reset();
    late (file);
    // The failure sentence surviving shows the late answer requested nothing.
    EXPECT_TRUE (processor.getCornerView (4).status.isNotEmpty());
    file.deleteFile();
}

//==============================================================================
class CornerCardThemes : public ::testing::TestWithParam<int> {};

TEST_P (CornerCardThemes, GlyphTakesTheCornerColourOnThePanel)
{
    // The theme is applied for the scope of each run; 0 and 1 are the light and dark cases of the
    // suite below.
    const design::ThemeScope theme (GetParam());
    KestrimonProcessor processor { false };
    KestrimonLook look;
    for (const int corner : { 0, 4 })
    {
        CornerCard card (processor, corner);
        card.setLookAndFeel (&look);
        card.setBounds (0, 0, 214, 154);
        // The snapshot is taken at scale 1, so pixel coordinates match the card's own.
        const auto shot = card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f);
        // Card A's colour is the accent.
        EXPECT_LT (channelDistance (shot.getPixelAt (23, 21), design::cornerColours[(size_t) corner]), 12) << corner;
        // The point (60, 114) samples the panel fill, which is palette entry 1.
        EXPECT_LT (channelDistance (shot.getPixelAt (60, 114), design::currentPalette()[1]), 12) << corner; // the panel
        card.setLookAndFeel (nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (LightAndDark, CornerCardThemes, ::testing::Values (0, 1));

} // namespace corner_card_test
