/*
 * Lets the user pick a take's settings, choose an MP4 destination and start or stop the
 * processor's recorder, while a timer mirrors the recorder's state. A Record click makes
 * chooseDestination store a DestinationDialog in dialog. Its result comes back through a
 * SafePointer into startRecording. That either swaps in an OverwriteDialog, whose answer re-enters
 * startRecording, or starts the recorder and clears dialog in a later message. refresh locks the
 * settings while dialog is set or the recorder is busy. It also switches the preview between a
 * placeholder frame built from the controls and the recorder's own preview.
 */
#include "video/SocialVideoPanel.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/panels/LibraryFileChooser.h"
#include "video/VideoFileNames.h"

#include <cstring>

namespace
{
using Recorder = kestrimon::SocialVideoRecorder;

// A function-local static, so a single launcher is shared by every panel and is built on first
// use.
SocialVideoPanel::DialogLauncher& dialogLauncher()
{
    static SocialVideoPanel::DialogLauncher launcher;
    return launcher;
}

/** The framework's native save dialog, owned for as long as it is open. */
struct NativeDialog : SocialVideoPanel::DestinationDialog
{
    // The result lambda keeps its own copy of onResult. The chooser member lives exactly as long
    // as this object.
    NativeDialog (const juce::File& proposal, std::function<void (const juce::File&)> onResult)
        : chooser ("Save Kestrimon video", proposal, "*.mp4")
    {
        chooser.launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting,
                             [onResult] (const juce::FileChooser& c) { onResult (c.getResult()); });
    }
    juce::FileChooser chooser;
};

/** The chooser's overwrite question held in the dialog's place, so the controls stay locked
    while it is open and the panel's end closes it unanswered. */
struct OverwriteDialog : SocialVideoPanel::DestinationDialog
{
    // Kept in the panel's dialog slot, so the question lives until that slot is reset.
    std::unique_ptr<LibraryFileChooser> question;
};

// Stopping counts as busy, so the settings and the Record button stay disabled until the recorder
// has finished the file.
bool isBusy (Recorder::RecorderState s) noexcept
{
    return s == Recorder::preparing || s == Recorder::recording || s == Recorder::stopping;
}

/** The user's sound name without the container's extension: a take is titled "Night Drive",
    not "Night Drive.ktpreset". */
juce::String soundTitle (const juce::String& displayName)
{
    // Matching ignores case. The length check keeps a name that is only the extension, such as
    // ".ktsound", instead of returning an empty title.
    for (const auto* extension : { ".ktpreset", ".ktsound" })
        if (displayName.endsWithIgnoreCase (extension) && displayName.length() > (int) std::strlen (extension))
            return displayName.dropLastCharacters ((int) std::strlen (extension));
    return displayName;
}

// MP4 takes are written through FFmpeg on this build.
constexpr bool mp4RecordingAvailable = true;
} // namespace

// Takes effect at the next chooseDestination of any panel.
void SocialVideoPanel::setDialogLauncher (DialogLauncher launcher)
{
    dialogLauncher() = std::move (launcher);
}

SocialVideoPanel::SocialVideoPanel (KestrimonProcessor& p) : processor (p)
{
    setSize (panelWidth, panelHeight);
    setName ("Record social video");
    setBufferedToImage (true);

    viewCombo.setName ("Recording view");
    viewCombo.addItem ("Visualizer / cube and fish", 1);
    viewCombo.addItem ("Full plugin / all controls", 2);
    viewCombo.setSelectedId (1, juce::dontSendNotification);
    formatCombo.setName ("Video format");
    // Item IDs start at 1, so the four formats get IDs 1 to 4. makeTakeSettings maps these back to
    // 0 to 3.
    formatCombo.addItemList ({ "Reels / Stories  9:16", "Feed portrait  4:5", "Square  1:1", "Landscape  16:9" }, 1);
    formatCombo.setSelectedId (1, juce::dontSendNotification);
    qualityCombo.setName ("Video quality");
    qualityCombo.addItemList ({ "30 fps / 32 Mbps", "60 fps / 50 Mbps" }, 1);
    qualityCombo.setSelectedId (1, juce::dontSendNotification);
    focusToggle.setName ("Focus zoom");
    focusToggle.setTooltip ("Softly follow mouse movement with a closer video view and a smoothed hollow cursor. "
                            "After a pause, ease back to the full plugin. Video only.");

    const auto placeholder = design::secondaryTextColour(); // in the theme the panel is built in
    titleEditor.setName ("Video title");
    titleEditor.setInputRestrictions (100);
    titleEditor.setFont (design::getFont (16.0f, true));
    titleEditor.setTextToShowWhenEmpty ("Sound name or title", placeholder);
    // By default the title comes from the processor's preset name.
    titleEditor.setText (soundTitle (processor.getPresetDisplayName()), false);
    subtitleEditor.setName ("Video subtitle");
    subtitleEditor.setInputRestrictions (100);
    subtitleEditor.setFont (design::getFont (14.0f, false));
    subtitleEditor.setTextToShowWhenEmpty ("Optional subtitle", placeholder);
    subtitleEditor.setText ("native take", false);
    recordButton.setTooltip ("Choose an MP4 destination, then play audio through Kestrimon. The recording waits for host audio.");
    statusLabel.setName ("Video status");
    statusLabel.setFont (design::getFont (12.0f, false));
    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setColour (juce::Label::textColourId, placeholder);

    for (auto* c : std::initializer_list<juce::Component*> { &viewCombo, &focusToggle, &formatCombo, &qualityCombo, &titleEditor,
                                                             &subtitleEditor, &recordButton, &stopButton, &showButton, &statusLabel })
        addAndMakeVisible (c);

    // A panel opened during or after a take shows that take's settings.
    auto& recorder = processor.getVideoRecorder();
    // Failed and idle recorders leave the defaults. Otherwise take.view 1 selects ID 2, format n
    // selects ID n + 1, and 60 fps selects ID 2.
    if (const auto state = recorder.getState(); isBusy (state) || state == Recorder::saved)
    {
        const auto take = recorder.getTakeSettings();
        viewCombo.setSelectedId (take.view == 1 ? 2 : 1, juce::dontSendNotification);
        focusToggle.setToggleState (take.focusZoom, juce::dontSendNotification);
        formatCombo.setSelectedId (take.format + 1, juce::dontSendNotification);
        qualityCombo.setSelectedId (take.fps == 60 ? 2 : 1, juce::dontSendNotification);
        titleEditor.setText (take.title, false);
        subtitleEditor.setText (take.subtitle, false);
    }

    // Any view other than the full plugin clears focus zoom, matching makeTakeSettings.
    viewCombo.onChange = [this] {
        if (viewCombo.getSelectedId() != 2)
            focusToggle.setToggleState (false, juce::dontSendNotification);
        controlsChanged (true);
    };
    // Turning focus on selects the full view without notification, so the view combo's handler
    // does not run and clear the toggle again.
    focusToggle.onClick = [this] {
        if (focusToggle.getToggleState())
            viewCombo.setSelectedId (2, juce::dontSendNotification);
        controlsChanged (true);
    };
    formatCombo.onChange = [this] { controlsChanged (true); };
    titleEditor.onTextChange = [this] { controlsChanged (true); };
    subtitleEditor.onTextChange = [this] { controlsChanged (true); };
    // Passes false, so the current preview is kept.
    qualityCombo.onChange = [this] { controlsChanged (false); };
    recordButton.onClick = [this] { chooseDestination(); };
    // Clearing errorText lets the status line fall back to the recorder's own text.
    stopButton.onClick = [this] {
        processor.getVideoRecorder().requestStop();
        errorText = {};
        refresh();
    };
    showButton.onClick = [this] {
        // getSavedFile is non-empty only in the saved state, and the file must still exist.
        if (const auto file = processor.getVideoRecorder().getSavedFile(); file.existsAsFile())
            file.revealToUser();
    };

    // The first refresh fills the preview and the status before the first 250 ms timer tick.
    refresh();
    startTimerHz (4);
}

SocialVideoPanel::~SocialVideoPanel() = default;

void SocialVideoPanel::resized()
{
    viewCombo.setBounds (Layout::viewCombo);
    focusToggle.setBounds (Layout::focusToggle);
    formatCombo.setBounds (Layout::formatCombo);
    qualityCombo.setBounds (Layout::qualityCombo);
    titleEditor.setBounds (Layout::titleEditor);
    subtitleEditor.setBounds (Layout::subtitleEditor);
    statusLabel.setBounds (Layout::statusLabel);
    recordButton.setBounds (Layout::recordButton);
    stopButton.setBounds (Layout::stopButton);
    showButton.setBounds (Layout::showButton);
}

kestrimon::VideoTakeSettings SocialVideoPanel::makeTakeSettings() const
{
    kestrimon::VideoTakeSettings s;
    s.format = formatCombo.getSelectedId() - 1;
    s.view = viewCombo.getSelectedId() == 2 ? 1 : 0;
    s.fps = qualityCombo.getSelectedId() == 2 ? 60 : 30;
    s.darkMode = design::darkModeSetting();
    s.focusZoom = focusToggle.getToggleState() && s.view == 1;
    s.title = titleEditor.getText();
    s.subtitle = subtitleEditor.getText();
    return s;
}

// With preview cleared, refresh renders a new placeholder from the current controls. With
// showTakePreview false, a saved take's preview no longer replaces it.
void SocialVideoPanel::controlsChanged (bool dropPreview)
{
    if (dropPreview)
    {
        showTakePreview = false;
        preview = {};
    }
    refresh();
}

void SocialVideoPanel::chooseDestination()
{
    const auto settings = makeTakeSettings();
    const auto folder = kestrimon::videoTakeFolder();
    const auto proposal = kestrimon::nextFreeVideoFile (settings, folder);
    (void) folder.createDirectory(); // the dialog still opens where it can when this fails

    // The settings are captured at click time. The SafePointer makes a result that arrives after
    // the panel is deleted do nothing.
    auto onResult = [safe = juce::Component::SafePointer<SocialVideoPanel> (this), settings] (const juce::File& chosen) {
        if (auto* panel = safe.getComponent())
            panel->startRecording (chosen, settings);
    };
    // Any earlier dialog is destroyed before a new one opens.
    dialog.reset();
    if (auto& launcher = dialogLauncher())
        dialog = launcher (proposal, std::move (onResult));
    else
        dialog = std::make_unique<NativeDialog> (proposal, std::move (onResult));
    // The controls lock now, because dialog is set.
    refresh();
}

void SocialVideoPanel::startRecording (const juce::File& chosen, const kestrimon::VideoTakeSettings& settings)
{
    // An empty File means the dialog was cancelled. Nothing starts, but the dialog is still
    // cleared below.
    if (chosen != juce::File())
    {
        // For example, "clip" becomes "clip.mp4" and "clip.mov" becomes "clip.mp4".
        const auto target = chosen.withFileExtension (".mp4");
        if (LibraryFileChooser::needsOverwriteQuestion (chosen, target))
        {
            // Returns without starting. The question's answer re-enters this method, and that
            // later call clears the dialog.
            askToOverwrite (target, settings);
            return;
        }
        // A refused start returns its reason. A successful one returns an empty message, which
        // clears any earlier error.
        const auto result = processor.getVideoRecorder().start (settings, target, processor.getSampleRate());
        errorText = result.getErrorMessage();
        // Lets refresh show the recorder's preview of this take instead of the placeholder.
        showTakePreview = true;
    }
    // The dialog may still be on the stack that called us: it goes in a message of its own.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<SocialVideoPanel> (this)] {
        // Does nothing if the panel was deleted before the message ran.
        if (auto* panel = safe.getComponent())
        {
            // Resetting dialog unlocks the controls in the refresh that follows.
            panel->dialog.reset();
            panel->refresh();
        }
    });
}

void SocialVideoPanel::askToOverwrite (const juce::File& target, const kestrimon::VideoTakeSettings& settings)
{
    auto asking = std::make_unique<OverwriteDialog>();
    // An empty array means the user declined. startRecording then receives an empty File and only
    // clears the dialog.
    asking->question = LibraryFileChooser::askToOverwrite (
        *this, target, [safe = juce::Component::SafePointer<SocialVideoPanel> (this), settings] (const juce::Array<juce::File>& confirmed) {
            if (auto* panel = safe.getComponent())
                panel->startRecording (confirmed.isEmpty() ? juce::File() : confirmed.getFirst(), settings);
        });
    // The save dialog may still be on the stack that called us: it goes in a message of its own.
    juce::MessageManager::callAsync ([answered = std::shared_ptr<DestinationDialog> (std::move (dialog))] {});
    // Installing the question in dialog keeps every control locked while it is open.
    dialog = std::move (asking);
    refresh();
}

juce::String SocialVideoPanel::statusLine (const juce::String& error, const juce::String& recorderStatus,
                                           Recorder::RecorderState state, double elapsedSeconds)
{
    // An error wins over the recorder's text, but the stopping state and a take with audio both
    // replace either of them.
    auto text = error.isNotEmpty() ? error : recorderStatus;
    if (! mp4RecordingAvailable)
        text = "MP4 recording is available in the Windows build.";
    else if (state == Recorder::stopping)
        text = "Finishing MP4. You can keep playing.";
    else if ((state == Recorder::preparing || state == Recorder::recording) && elapsedSeconds > 0.0)
    {
        // For example, 75.4 s gives 75, shown as "01:15". Minutes are not capped at 59, so 3725 s
        // shows "62:05".
        const auto whole = (int) elapsedSeconds;
        text = "Recording  " + juce::String (whole / 60).paddedLeft ('0', 2) + ":" + juce::String (whole % 60).paddedLeft ('0', 2)
               + "  / stereo output";
    }
    // Reached when there is neither an error nor any recorder text.
    if (text.isEmpty())
        text = "Keep the plugin open and play your track. Records this plugin's stereo output.";
    return text;
}

void SocialVideoPanel::refresh()
{
    auto& recorder = processor.getVideoRecorder();
    const auto state = recorder.getState();
    const auto busy = isBusy (state);
    // An open dialog locks the controls just as a running take does.
    const auto unlocked = ! busy && dialog == nullptr;

    for (auto* c : std::initializer_list<juce::Component*> { &viewCombo, &formatCombo, &qualityCombo, &titleEditor, &subtitleEditor, &focusToggle })
        c->setEnabled (unlocked);
    recordButton.setEnabled (mp4RecordingAvailable && unlocked);
    // Disabled once stopping has begun, so a second stop cannot be sent.
    stopButton.setEnabled (state == Recorder::preparing || state == Recorder::recording);
    showButton.setEnabled (recorder.getSavedFile().existsAsFile());

    // A shared copy of the old image, kept so the pixel data can be compared after any
    // replacement.
    const auto shown = preview;
    // During a take, or after a save this panel started or showed, the recorder's preview is used.
    // If the recorder has no image yet, the current preview stays.
    if (busy || (showTakePreview && state == Recorder::saved))
    {
        if (auto take = recorder.getPreviewImage(); take.isValid())
            preview = take;
    }
    // The placeholder is rendered only when there is no preview, so it is built once per settings
    // change and not on every tick.
    if (! preview.isValid())
    {
        const auto settings = makeTakeSettings();
        const auto size = settings.getPreviewSize();
        // No captured image is passed, so the frame is composed from the branding and settings
        // alone. It is then scaled to the format's preview size.
        preview = kestrimon::renderTakeFrame (brand, settings, {}).rescaled (size.x, size.y, juce::Graphics::highResamplingQuality);
    }

    const auto rate = recorder.getHostSampleRate();
    // For example, 96000 samples at 48000 Hz gives 2.0 s. A rate of zero gives 0.
    const auto elapsed = rate > 0.0 ? (double) recorder.getSamplesWritten() / rate : 0.0;
    const auto text = statusLine (errorText, recorder.getStatusText(), state, elapsed);
    // Compares pixel-data identity rather than content, so each new image from the recorder counts
    // as a change and triggers a repaint.
    const auto changed = text != statusLabel.getText() || preview.getPixelData() != shown.getPixelData();
    statusLabel.setText (text, juce::dontSendNotification);
    if (changed)
        repaint();
}

void SocialVideoPanel::paint (juce::Graphics& g)
{
    const auto& pal = design::currentPalette();
    g.setColour (pal[3]);
    g.setFont (design::getFont (22.0f, true));
    g.drawText ("Record video", Layout::heading, juce::Justification::centredLeft, true);

    g.setColour (pal[4]);
    g.setFont (design::getFont (11.0f, false));
    // Each caption's y sits 24 px above its control. For example, VIEW is at 70 because the view
    // combo is at 94, and FORMAT is at 188 because the format combo is at 212.
    const std::pair<const char*, int> captions[] { { "VIEW", 70 }, { "FORMAT", 188 }, { "QUALITY", 262 }, { "TITLE", 336 }, { "SUBTITLE", 410 } };
    for (const auto& [caption, y] : captions)
        g.drawText (caption, juce::Rectangle<int> (Layout::captionX, y, Layout::captionWidth, Layout::captionHeight),
                    juce::Justification::centredLeft, true);
    g.drawFittedText ("Follow mouse / video only", Layout::focusNote, juce::Justification::centredLeft, 2);
    g.drawFittedText ("H.264 MP4\n192 kbps AAC stereo\nStop: Ctrl+Shift+R", Layout::formatNote, juce::Justification::topLeft, 3);

    if (preview.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The preview is drawn centred in its box at high resampling quality.
        g.drawImage (preview, Layout::preview.toFloat(), juce::RectanglePlacement::centred);
    }
}
