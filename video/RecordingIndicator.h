#pragma once

#include "video/SocialVideoRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrimon
{
/** The editor's small recording button: it fades in while a take runs (and, after a take,
    while the video panel is open), pulses a red dot while recording and names the recorder's
    state: "Stop recording", "Saving video...", "Video saved" or "Recording stopped". The editor
    owns it, keeps it out of every take ("excludeFromVideo"), calls updateState every refresh
    frame and decides what a click does.

    Message thread; painted on whichever thread paints the editor. */
class RecordingIndicator : public juce::Button
{
public:
    RecordingIndicator();

    /** One refresh frame: caption and tooltip from the recorder's state, the fade (0.18 s in,
        0.28 s out) towards visible, the dot's pulse (1.2 Hz between 0.35 and 1) at time
        (seconds). panelShowing: the video panel is open and visible. Takes clicks only while
        visible; hidden once faded out. */
    void updateState (SocialVideoRecorder::RecorderState, bool panelShowing, float dt, double time);

    /** Whether the indicator should show for a state: during a take (preparing, recording,
        stopping), and after one (saved, failed) while the panel shows. */
    static bool isShownFor (SocialVideoRecorder::RecorderState, bool panelShowing) noexcept;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    float getFade() const noexcept { return fade; }
    float getPulse() const noexcept { return pulse; }
    bool isRecording() const noexcept { return recording; }
    bool isSaved() const noexcept { return saved; }

    static constexpr juce::uint32 recordingDot = 0xFFDF3C46, savedDot = 0xFF4F955B;

private:
    float fade = 0.0f, pulse = 0.35f;
    bool recording = false, saved = false;
};
} // namespace kestrimon
