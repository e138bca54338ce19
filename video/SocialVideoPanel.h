#pragma once

#include "video/SocialVideoRecorder.h"
#include "video/TakeFrameComposition.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class KestrimonProcessor;

/** The panel a user records takes from, shown by the editor in a callout that is kept out of
    every take. It chooses what the video shows (the vector pad, or the whole plug-in with an
    optional focus zoom), its format, frame rate, title and subtitle; proposes a file in the
    user's Videos/Kestrimon folder and runs the save dialog (then the dialog's overwrite
    question when the ".mp4" put on the chosen name makes it an existing file); starts the
    processor's recorder; and shows a live preview, the recorder's status and "Stop and save" /
    "Show saved video". While the save dialog or that question is open every control is
    locked. A new panel takes its controls from the recorder's take when one is preparing,
    recording, stopping or saved.

    Message thread only. Its 4 Hz timer reads the recorder (a short lock for the status and the
    preview) and repaints when what it shows changed. */
class SocialVideoPanel : public juce::Component, private juce::Timer
{
public:
    static constexpr int panelWidth = 548, panelHeight = 664;

    explicit SocialVideoPanel (KestrimonProcessor&);
    ~SocialVideoPanel() override;

    /** The panel's rectangles (its own coordinates). */
    struct Layout
    {
        static inline const juce::Rectangle<int> viewCombo { 216, 94, 308, 36 }, focusToggle { 216, 140, 132, 28 },
            formatCombo { 216, 212, 308, 36 }, qualityCombo { 216, 286, 308, 36 }, titleEditor { 216, 360, 308, 36 },
            subtitleEditor { 216, 434, 308, 36 }, statusLabel { 24, 550, 500, 56 }, recordButton { 24, 620, 168, 32 },
            stopButton { 202, 620, 146, 32 }, showButton { 358, 620, 166, 32 };
        static inline const juce::Rectangle<int> heading { 24, 18, 400, 32 }, preview { 24, 70, 168, 460 },
            focusNote { 356, 140, 168, 28 }, formatNote { 216, 488, 308, 52 };
        static constexpr int captionX = 216, captionWidth = 300, captionHeight = 20;
    };

    /** The save dialog. launch shows it for proposal and calls onResult once with the chosen
        file (an empty File when cancelled), asynchronously; the panel keeps what launch returns
        until the result has been handled. */
    struct DestinationDialog
    {
        virtual ~DestinationDialog() = default;
    };
    using DialogLauncher = std::function<std::unique_ptr<DestinationDialog> (const juce::File& proposal,
                                                                              std::function<void (const juce::File&)> onResult)>;
    /** Process-wide replacement of the native dialog (tests and the test bundle answer it
        themselves); empty restores the native one. Message thread. */
    static void setDialogLauncher (DialogLauncher);

    /** The take the controls describe: format ID − 1; view 1 for "Full plugin" else 0; 60 fps
        for quality 2 else 30; the dark-mode setting; focus zoom only with the full view. */
    kestrimon::VideoTakeSettings makeTakeSettings() const;

    /** The status line: the refused start's error, else the recorder's status; then while
        finishing "Finishing MP4. You can keep playing.", while recording with audio
        "Recording  mm:ss  / stereo output"; when nothing else is said, how to record. */
    static juce::String statusLine (const juce::String& errorText, const juce::String& recorderStatus,
                                    kestrimon::SocialVideoRecorder::RecorderState, double elapsedSeconds);

    /** Reads the recorder: control locks, preview, status. The timer, every control action
        and the dialog's clean-up call it. */
    void refresh();

    bool isDialogOpen() const noexcept { return dialog != nullptr; }
    const juce::Image& getPreview() const noexcept { return preview; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // The controls, for the editor's tests.
    juce::ComboBox viewCombo, formatCombo, qualityCombo;
    juce::ToggleButton focusToggle { "Focus zoom" };
    juce::TextEditor titleEditor, subtitleEditor;
    juce::TextButton recordButton { "Record MP4..." }, stopButton { "Stop and save" }, showButton { "Show saved video" };
    juce::Label statusLabel;

private:
    void timerCallback() override { refresh(); }
    void chooseDestination();
    void startRecording (const juce::File& chosen, const kestrimon::VideoTakeSettings&);
    /** The dialog returned a name whose ".mp4" was added or put in place after its own
        overwrite warning, and that file exists: asks about it in the dialog's place. */
    void askToOverwrite (const juce::File& target, const kestrimon::VideoTakeSettings&);
    void controlsChanged (bool dropPreview);

    KestrimonProcessor& processor;
    std::unique_ptr<DestinationDialog> dialog;
    kestrimon::TakeBrandPaths brand;
    juce::Image preview;
    bool showTakePreview = true;
    juce::String errorText;

    JUCE_DECLARE_NON_COPYABLE (SocialVideoPanel)
};
