/*
 * These tests check the editor's bound controls in a real desktop window. Each test builds a
 * processor, opens its editor 1400 wide on the desktop, and reaches sliders by the name that
 * findControl takes. Parameterised cases check that typed texts parse to the expected values and
 * that values print with their units. The plain tests check parameter binding, double-click
 * defaults, tooltips and painter properties. They also cover the wet offset knob rebinding when
 * sync switches, which sliders count as modulation targets, and a file dropped through the
 * window's peer loading into corner E and painting its waveform.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/Palette.h"
#include "ui/shell/KestrimonEditor.h"

#include <gtest/gtest.h>

namespace editor_controls_test
{

using namespace kestrimon::test;

struct EditorFixture : ::testing::Test
{
    EditorFixture()
    {
        // Stored before the editor exists, so anything createEditor reads from it already sees
        // 1400.
        processor.editorWidth.store (1400);
        // createEditor returns the base editor type; the cast assumes a KestrimonEditor, and the
        // unique_ptr owns it from here on.
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        // Putting the editor on the desktop gives it a peer, which the drop test needs for
        // getPeer.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    ~EditorFixture() override
    {
        // The window leaves the desktop first, so its peer is gone before the editor is deleted.
        editor->removeFromDesktop();
        editor.reset();
    }

    // Throws instead of returning null, so a misspelt or missing control fails the test rather
    // than dereferencing null.
    juce::Slider& slider (const char* name)
    {
        auto* s = dynamic_cast<juce::Slider*> (editor->findControl (name));
        if (s == nullptr)
            throw std::runtime_error (std::string ("no slider ") + name);
        return *s;
    }

    // Declared before editor, so it is destroyed after the editor even if the destructor's reset
    // were skipped.
    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
};

//==============================================================================
struct TextCase
{
    const char* control;
    const char* typed;
    double value;
};

// Pairs the live-editor fixture with one TextCase per test instance.
class EditorControlParsing : public EditorFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P (EditorControlParsing, ReadsTypedValues)
{
    EXPECT_NEAR (slider (GetParam().control).getValueFromText (GetParam().typed), GetParam().value, 1e-9);
}

// For example, "2.5k" and "2.5 KHz" both read as 2500 on rate, while "50" on mix reads as 0.5. Mix
// and the mixers therefore take percent text but hold fractions.
INSTANTIATE_TEST_SUITE_P (Texts, EditorControlParsing,
                          ::testing::Values (TextCase { "rate", "2.5k", 2500.0 }, TextCase { "rate", "2.5 KHz", 2500.0 },
                                             TextCase { "rate", "250", 250.0 }, TextCase { "mix", "50", 0.5 },
                                             TextCase { "depth", "50 %", 0.5 }, TextCase { "decay", "1.25 s", 1.25 },
                                             TextCase { "Vector mixer", "50", 0.5 }, TextCase { "Evolve mixer", "30%", 0.3 }));

struct ShowCase
{
    const char* control;
    double value;
    const char* text;
};

class EditorControlTexts : public EditorFixture, public ::testing::WithParamInterface<ShowCase> {};

TEST_P (EditorControlTexts, ShowValuesWithTheirUnits)
{
    EXPECT_EQ (slider (GetParam().control).getTextFromValue (GetParam().value), GetParam().text);
}

// Rate keeps two decimals on both sides of the kHz switch: 1500 prints "1.50 kHz" and 250 prints
// "250.00 Hz". Mix 0.125 rounds to "13 %", but the Vector mixer prints "50%" with no space.
INSTANTIATE_TEST_SUITE_P (Values, EditorControlTexts,
                          ::testing::Values (ShowCase { "rate", 1500.0, "1.50 kHz" }, ShowCase { "rate", 250.0, "250.00 Hz" },
                                             ShowCase { "mix", 0.125, "13 %" }, ShowCase { "stretch", 1.0, "1.00 x" },
                                             ShowCase { "Vector mixer", 0.5, "50%" }, ShowCase { "wetoffset", 12.34, "12.3 ms" }));

TEST_F (EditorFixture, ControlsAreBoundWithTheirDefaultsAndTooltips)
{
    // The slider must follow the parameter within 1e-4. Its double-click value must be the
    // parameter's default, converted from 0..1 into the plain range.
    setPlain (processor, "mix", 0.25f);
    EXPECT_NEAR (slider ("mix").getValue(), 0.25, 1e-4);
    EXPECT_EQ (slider ("mix").getDoubleClickReturnValue(), processor.getParameterState().getParameter ("mix")->convertFrom0to1 (
                                                               processor.getParameterState().getParameter ("mix")->getDefaultValue()));
    EXPECT_DOUBLE_EQ (slider ("Evolve mixer").getDoubleClickReturnValue(), 0.3);
    EXPECT_DOUBLE_EQ (slider ("Vector mixer").getDoubleClickReturnValue(), 1.0);
    EXPECT_EQ (slider ("mix").getTooltip(), "Dry/wet balance. 100% wet for sends.");
    // These painter flags are read from the slider's property set; a missing key converts to false
    // and fails.
    EXPECT_TRUE ((bool) slider ("decay").getProperties()["glassOrb"]);
    EXPECT_TRUE ((bool) slider ("rate").getProperties()["compactLane"]);
}

TEST_F (EditorFixture, SyncedWetOffsetShowsDivisionNamesReadOnlyWithItsCaption)
{
    auto& knob = slider ("wetoffset");
    auto* offset = dynamic_cast<juce::Button*> (editor->findControl ("OFFSET"));
    ASSERT_NE (offset, nullptr);
    EXPECT_EQ (offset->getButtonText(), "OFFSET");
    EXPECT_TRUE (knob.isTextBoxEditable());
    EXPECT_EQ (editor->getModulationTargets().at (&knob), "wetoffset");

    // Host automation switches sync: the next frame rebinds the knob.
    setPlain (processor, "wetoffsetsync", 1.0f);
    setPlain (processor, "wetoffsetdivision", 2.0f);
    // Called directly, so the test need not wait for a frame to do the rebinding.
    editor->refreshWetOffsetBinding();
    EXPECT_EQ (offset->getButtonText(), "OFFSET / SYNC");
    EXPECT_FALSE (knob.isTextBoxEditable());
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "1/16");
    // Division indices map to names: 0 is "1/64", 5 is "1/2", 6 is "1 bar" and 7 is "2 bars".
    for (auto [value, name] : { std::pair<double, const char*> { 0.0, "1/64" }, { 5.0, "1/2" }, { 6.0, "1 bar" }, { 7.0, "2 bars" } })
        EXPECT_EQ (knob.getTextFromValue (value), name);
    EXPECT_EQ (editor->getModulationTargets().at (&knob), "wetoffsetdivision");
    EXPECT_EQ (knob.getTitle(), processor.getParameterState().getParameter ("wetoffsetdivision")->getName (40));
    // The double-click value becomes the division parameter's default index, which is 4.
    EXPECT_DOUBLE_EQ (knob.getDoubleClickReturnValue(), 4.0);

    // Turning sync off must restore the editable text box, the caption and the "wetoffset" target.
    setPlain (processor, "wetoffsetsync", 0.0f);
    editor->refreshWetOffsetBinding();
    EXPECT_EQ (offset->getButtonText(), "OFFSET");
    EXPECT_TRUE (knob.isTextBoxEditable());
    EXPECT_EQ (editor->getModulationTargets().at (&knob), "wetoffset");
}

TEST_F (EditorFixture, RegistersOnlyModulationDestinations)
{
    const auto& targets = editor->getModulationTargets();
    auto& card = editor->getCornerCard (2);
    // Card index 2 is the third corner, so its parameters carry the suffix 3.
    EXPECT_EQ (targets.at (&card.getStretchSlider()), "stretch3");
    EXPECT_EQ (targets.at (&card.getLowpassSlider()), "lowpass3");
    EXPECT_EQ (targets.at (&slider ("decay")), "decay");
    EXPECT_EQ (card.getVolumeSlider().getTitle(), processor.getParameterState().getParameter ("volume3")->getName (40));

    // "output" is no destination: no title, no drop target.
    auto& output = slider ("Output level");
    EXPECT_EQ (targets.count (&output), 0u);
    juce::Slider other;
    // Registering a slider for "output" leaves it out of the target map and gives it no title.
    editor->registerModulationTarget (other, "output");
    EXPECT_EQ (targets.count (&other), 0u);
    EXPECT_TRUE (other.getTitle().isEmpty());
}

//==============================================================================
/** A stereo WAV whose energy sits in its first fifth: its peak overview is silent after that. */
juce::File writeFrontLoadedWav (const juce::File& file)
{
    // FileOutputStream appends to an existing file, so any earlier copy is deleted first.
    file.deleteFile();
    // This is one second of stereo at 48 kHz. Only the first 9600 samples, a fifth, are filled.
    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9600; ++i)
            audio.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 4000.0f));
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** Share of a span of the waveform box (fractions of its width) that the card paints close to
    the corner colour, away from the middle line where even silent bars leave a dot. */
float colouredShare (CornerCard& card, juce::Colour colour, float from, float to)
{
    // Snapshot at scale 1, so pixel coordinates match the card's local bounds.
    const auto shot = card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f);
    const auto box = card.getWaveformBox();
    int coloured = 0, total = 0;
    // Scans every second row, 6 px inside the box's top and bottom edges.
    for (int y = box.getY() + 6; y < box.getBottom() - 6; y += 2)
        for (int x = box.getX() + (int) (from * (float) box.getWidth()); x < box.getX() + (int) (to * (float) box.getWidth()); ++x, ++total)
            if (std::abs (y - box.getCentreY()) > 4)
                coloured += channelDistance (shot.getPixelAt (x, y), colour) < 60 ? 1 : 0;
    // jmax keeps an empty span from dividing by zero. For example, from 0 to 0.15 of a 200-px box
    // spans x 0..29.
    return (float) coloured / (float) juce::jmax (1, total);
}

TEST_F (EditorFixture, RealDropOnCornerELoadsTheFileAndShowsItsWaveform)
{
    const auto file = writeFrontLoadedWav (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Front Room.wav"));
    auto& card = editor->getCornerCard (4);
    const auto colour = design::cornerColours[4];
    // Waits for any load of corner E already in progress, so it cannot be mistaken for the dropped
    // file's load.
    ASSERT_TRUE (waitUntil ([&] { return ! processor.getCornerView (4).loading; }));

    // The drop arrives as a native one does: through the window's peer at a point over card E.
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    juce::ComponentPeer::DragInfo drag;
    drag.files.add (file.getFullPathName());
    // The drop point is the card's centre, in the editor's coordinates, because the peer's drag
    // positions are relative to the editor.
    drag.position = editor->getLocalPoint (&card, card.getLocalBounds().getCentre());
    EXPECT_TRUE (peer->handleDragMove (drag));
    EXPECT_TRUE (card.isDragHovering());
    EXPECT_TRUE (peer->handleDragDrop (drag));
    deliverPendingMessages(); // the peer delivers the drop asynchronously, as for a native one
    EXPECT_FALSE (card.isDragHovering());

    ASSERT_TRUE (waitUntil ([&] {
        const auto view = processor.getCornerView (4);
        // The name is the file name without its extension.
        return ! view.loading && view.name == "Front Room";
    })) << processor.getCornerView (4).name << " / " << processor.getCornerView (4).status;
    EXPECT_TRUE (processor.getCornerView (4).status.isEmpty());
    EXPECT_EQ (processor.getCornerSource (4).path, file.getFullPathName());

    // The frame loop's poll picks it up; the card shows the file's name and waveform: tall
    // bars where the sound is, none after it.
    ASSERT_TRUE (waitUntil ([&] { return card.getTooltip().startsWith ("Front Room / "); }));
    // The sound ends at 20% of the width (9600 of 48000 samples). At least 3% of the first 15%
    // must be coloured, and from 30% onward must be fully blank, leaving a margin past the sound's
    // end.
    EXPECT_GT (colouredShare (card, colour, 0.0f, 0.15f), 0.03f);
    EXPECT_EQ (colouredShare (card, colour, 0.3f, 1.0f), 0.0f);
    file.deleteFile();
}

} // namespace editor_controls_test
