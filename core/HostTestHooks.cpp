/*
 * The test bundle's side of the host test hooks: a C table of function pointers that tests reach
 * through one exported symbol, plus an observer installed at load that tracks the newest processor
 * and records one parameter lane per rendered sub-block. Every hook finds its processor through
 * the atomic newestInstance, set on construction and cleared on destruction. Many hooks that
 * change state or touch components run their body through onMessageThread, which blocks and hands
 * back the body's bool; the rest read published values on the calling thread. Recording is armed
 * by recordLane with release ordering and consumed by subBlockRendered on the audio thread with
 * acquire ordering, writing into caller-owned buffers.
 */
#include "core/HostTestHooks.h"
#include "core/KestrimonProcessor.h"
#include "ui/panels/LibraryFileChooser.h"
#include "ui/shell/KestrimonEditor.h"
#include "video/SocialVideoPanel.h"

#include <atomic>
#include <deque>
#include <functional>
#include <cmath>
#include <limits>

namespace
{
// The most recently constructed processor; destroying an older instance leaves it alone, but
// destroying this one sets it to null rather than falling back to any other live instance.
std::atomic<KestrimonProcessor*> newestInstance { nullptr };

// Destination and progress of the one armed recording; the arrays belong to the caller, and the
// audio thread writes into them for as long as recordingArmed stays true.
struct LaneRecording
{
    // Only sub-blocks rendered by this processor are recorded; other instances pass through
    // untouched.
    const KestrimonProcessor* owner = nullptr;
    // The parameter's index, used directly as the host lane index in subBlockRendered.
    int lane = -1;
    float* values = nullptr;
    int* lengths = nullptr;
    // Bounds both arrays: at most capacity samples and at most capacity sub-block lengths.
    int capacity = 0;
    // Written by the audio thread, read from the test thread at any time through the two getters.
    std::atomic<int> samples { 0 }, subBlocks { 0 };
};

// The plain fields are rewritten only by recordLane, and only while recordingArmed is false.
LaneRecording recording;
std::atomic<bool> recordingArmed { false }; // release by the arming thread, acquire by the audio thread

// A null id yields null without asking the parameter state.
juce::RangedAudioParameter* findParameter (KestrimonProcessor& p, const char* id)
{
    return id != nullptr ? p.getParameterState().getParameter (id) : nullptr;
}

// callFunctionOnMessageThread takes a plain function pointer and a void*, so a capture-less lambda
// receives a Call holding a pointer to the functor and a slot for its answer. Because the call
// blocks until the function has run, the functor and Call on this stack stay valid throughout.
template <typename Function>
bool onMessageThread (Function&& function)
{
    struct Call { Function* f; bool result; };
    Call call { &function, false };
    juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* data) -> void*
    {
        auto* c = static_cast<Call*> (data);
        c->result = (*c->f)();
        return nullptr;
    }, &call);
    // result starts false, so a function that never ran reads as failure.
    return call.result;
}

bool runEditScope (const char* const* ids, const float* values, int count, int nesting)
{
    // All ids are resolved before any scope opens, so one unknown id returns false with no scope
    // begun and no value changed.
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        if (p == nullptr)
            return false;
        std::vector<juce::RangedAudioParameter*> targets;
        for (int i = 0; i < count; ++i)
        {
            auto* parameter = findParameter (*p, ids[i]);
            if (parameter == nullptr)
                return false;
            targets.push_back (parameter);
        }

        std::vector<KestrimonProcessor::EditScope> scopes;
        // std::max keeps at least one scope: nesting 0 or -2 opens one, nesting 3 opens three.
        for (int level = 0; level < std::max (nesting, 1); ++level)
            scopes.push_back (p->beginEditScope ("Test edit"));
        for (int i = 0; i < count; ++i)
        {
            // Each parameter gets its own complete gesture, all inside the innermost scope.
            targets[(size_t) i]->beginChangeGesture();
            targets[(size_t) i]->setValueNotifyingHost (values[i]);
            targets[(size_t) i]->endChangeGesture();
        }
        // Scopes close in reverse order of opening, innermost first; end() is called explicitly
        // before each is dropped.
        while (! scopes.empty())
        {
            scopes.back().end();
            scopes.pop_back();
        }
        return true;
    });
}

bool setGesture (const char* id, bool starting)
{
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        auto* parameter = p != nullptr ? findParameter (*p, id) : nullptr;
        if (parameter == nullptr)
            return false;
        if (starting)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
        return true;
    });
}

// Runs on the calling thread; NaN stands for both an unknown id and no live instance.
float getValue (const char* id)
{
    auto* p = newestInstance.load();
    auto* parameter = p != nullptr ? findParameter (*p, id) : nullptr;
    return parameter != nullptr ? parameter->getValue() : std::numeric_limits<float>::quiet_NaN();
}

long long getBuilderWakeCount()
{
    auto* p = newestInstance.load();
    // -1 marks no live instance, since a real count is never negative.
    return p != nullptr ? (long long) p->getBuilderWakeCount() : -1;
}

bool recordLane (const char* id, float* values, int* lengths, int capacity)
{
    // Disarming first stops the audio thread from reading the fields while they are rewritten; a
    // failed call, including a null id, leaves recording disarmed.
    recordingArmed.store (false, std::memory_order_release);
    auto* p = newestInstance.load();
    auto* parameter = p != nullptr ? findParameter (*p, id) : nullptr;
    if (parameter == nullptr || values == nullptr || lengths == nullptr || capacity <= 0)
        return false;

    recording.owner = p;
    recording.lane = parameter->getParameterIndex();
    recording.values = values;
    recording.lengths = lengths;
    recording.capacity = capacity;
    // Counts are reset before arming, so the first recorded sub-block writes from index 0.
    recording.samples.store (0);
    recording.subBlocks.store (0);
    // The release store publishes every field above to the audio thread's acquire load.
    recordingArmed.store (true, std::memory_order_release);
    return true;
}

int getRecordedSamples() { return recording.samples.load(); }
int getRecordedSubBlocks() { return recording.subBlocks.load(); }

bool getCornerWeights (float* weights)
{
    auto* p = newestInstance.load();
    if (p == nullptr || weights == nullptr)
        return false;
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        weights[c] = p->publishedCornerWeights[(size_t) c].load (std::memory_order_relaxed);
    return true;
}

bool requestCornerSource (int corner, const char* path)
{
    // The path is copied into a juce::String before the hop so the lambda owns its data; null
    // becomes an empty string. The corner is not range-checked here and goes straight to the
    // processor.
    const juce::String file (juce::CharPointer_UTF8 (path != nullptr ? path : ""));
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        if (p == nullptr)
            return false;
        p->requestCornerSource (corner, file);
        return true;
    });
}

int getCornerSourceState (int corner)
{
    auto* p = newestInstance.load();
    if (p == nullptr || corner < 0 || corner >= KestrimonProcessor::numCorners)
        return -1;
    const auto source = p->getCornerSource (corner);
    // Checks run in order: a pending load reads 0 even if an old status remains; otherwise any
    // status text means failure (2).
    if (source.loadPending)
        return 0;
    if (source.statusText.isNotEmpty())
        return 2;
    // Example: requestCounter 5 while the promoted request is still 4 gives 0; once promotion
    // reaches 5 and no crossfade runs, it gives 1.
    return p->getPromotedRequest (corner) == source.requestCounter && ! p->isCornerCrossfading (corner) ? 1 : 0;
}

bool getMeterSnapshot (float* peaks, bool* clip)
{
    auto* p = newestInstance.load();
    if (p == nullptr || peaks == nullptr || clip == nullptr)
        return false;
    // peaks must hold four floats, filled from one snapshot so they belong together.
    const auto s = p->getMeterSnapshot();
    peaks[0] = s.peakLeft;
    peaks[1] = s.peakRight;
    peaks[2] = s.heldLeft;
    peaks[3] = s.heldRight;
    *clip = s.clip;
    return true;
}

bool setLfoCurve (int lfo, const float* xyBend, int count)
{
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        if (p == nullptr || xyBend == nullptr || lfo < 0 || lfo >= KestrimonProcessor::numLfos)
            return false;
        std::vector<LfoNode> points;
        for (int i = 0; i < count; ++i)
            points.push_back ({ xyBend[3 * i], xyBend[3 * i + 1], xyBend[3 * i + 2] });
        p->getLfoShape (lfo).setCustomPoints (points);
        // After the shape changes, the host display is refreshed and the builder woken so the new
        // curve is picked up.
        p->updateHostDisplay();
        p->wakeBuilder();
        return true;
    });
}

bool getCornerStatus (int corner, char* text, int capacity)
{
    auto* p = newestInstance.load();
    if (p == nullptr || text == nullptr || capacity <= 0 || corner < 0 || corner >= KestrimonProcessor::numCorners)
        return false;
    // Read on the calling thread; copyToUTF8 writes at most capacity bytes including the
    // terminating zero, cutting longer text.
    p->getCornerSource (corner).statusText.copyToUTF8 (text, (size_t) capacity);
    return true;
}

bool runOperation (const char* name)
{
    const juce::String operation (name != nullptr ? name : "");
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        if (p == nullptr)
            return false;
        // undo and redo pass on the processor's own answer; the other known names always report
        // true, and any unknown name false.
        if (operation == "undo")
            return p->undo();
        if (operation == "redo")
            return p->redo();
        if (operation == "randomiseAll")
        {
            p->randomiseSoundsAndSettings (-1);
            return true;
        }
        if (operation == "initPreset")
        {
            p->loadInitPreset();
            return true;
        }
        if (operation == "capture")
        {
            p->getEvolveEngine().requestCapture();
            return true;
        }
        return false;
    });
}

bool setSampleFolder (const char* path)
{
    const juce::String folder (juce::CharPointer_UTF8 (path != nullptr ? path : ""));
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        if (p == nullptr)
            return false;
        p->setSampleFolder (folder, false);
        return true;
    });
}

// -1 covers both no live instance and a scan in progress, so a caller polls until it turns
// non-negative.
int getSampleFileCount()
{
    auto* p = newestInstance.load();
    if (p == nullptr)
        return -1;
    const auto state = p->getSampleFolderState();
    return state.scanning ? -1 : state.foundFileCount;
}

bool getCornerPath (int corner, char* text, int capacity)
{
    auto* p = newestInstance.load();
    if (p == nullptr || text == nullptr || capacity <= 0 || corner < 0 || corner >= KestrimonProcessor::numCorners)
        return false;
    p->getMissingImpulsePath (corner).copyToUTF8 (text, (size_t) capacity);
    return true;
}

int getUndoState()
{
    auto* p = newestInstance.load();
    // Example: undo available and redo not gives 1; both give 3; neither gives 0.
    return p == nullptr ? -1 : (p->canUndo() ? 1 : 0) | (p->canRedo() ? 2 : 0);
}

KestrimonEditor* openEditor()
{
    auto* p = newestInstance.load();
    // Null when no instance lives, no editor is open, or the active editor is not a
    // KestrimonEditor.
    return p != nullptr ? dynamic_cast<KestrimonEditor*> (p->getActiveEditor()) : nullptr;
}

bool getEditorState (int* presentedFrames, int* width, int* height)
{
    // Runs on the calling thread, unlike most editor hooks.
    auto* editor = openEditor();
    if (editor == nullptr || presentedFrames == nullptr || width == nullptr || height == nullptr)
        return false;
    *presentedFrames = editor->getPresentedFrames();
    *width = editor->getWidth();
    *height = editor->getHeight();
    return true;
}

bool requestFileJob (const char* path, bool save, bool preset, bool portable)
{
    const juce::String file (juce::CharPointer_UTF8 (path != nullptr ? path : ""));
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        // A relative path is refused before the processor sees it, since && stops at the first
        // false.
        return p != nullptr && juce::File::isAbsolutePath (file) && p->requestFileJob (juce::File (file), save, preset, portable);
    });
}

int getFileJobState (char* status, int capacity)
{
    auto* p = newestInstance.load();
    if (p == nullptr)
        return -1;
    const bool busy = p->isFileJobBusy();
    // The status is copied whether or not a job runs, so the last job's sentence stays readable
    // after it ends.
    if (status != nullptr && capacity > 0)
        p->getStatusMessage().copyToUTF8 (status, (size_t) capacity);
    return busy ? 1 : 0;
}

int getCompletedCaptures()
{
    auto* p = newestInstance.load();
    return p == nullptr ? -1 : p->getEvolveEngine().collectRowStats().completed;
}

bool dropFiles (const char* const* paths, int count, int x, int y)
{
    juce::StringArray files;
    // Null paths leave the list empty; the files are copied before the hop.
    for (int i = 0; i < count && paths != nullptr; ++i)
        files.add (juce::CharPointer_UTF8 (paths[i]));
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        auto* peer = editor != nullptr ? editor->getPeer() : nullptr;
        if (peer == nullptr)
            return false;
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        // The caller gives editor pixels; the peer expects coordinates in its own top-level
        // component, hence the conversion.
        info.position = peer->getComponent().getLocalPoint (editor, juce::Point<int> (x, y));
        if (! peer->handleDragMove (info))
        {
            // When nothing under the point accepts the files, the drag is exited instead of
            // dropped.
            peer->handleDragExit (info); // leaves the window's drag state as a cancelled drag does
            return false;
        }
        return peer->handleDragDrop (info);
    });
}

bool getShapeEditorSize (int corner, int* width, int* height)
{
    // Pointers and range are checked before the hop; the lambda then writes through them while the
    // caller blocks.
    if (width == nullptr || height == nullptr || corner < 0 || corner >= KestrimonProcessor::numCorners)
        return false;
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        auto* shape = editor != nullptr ? editor->getCornerCard (corner).getOpenShapeEditor() : nullptr;
        if (shape == nullptr || ! shape->isShowing())
            return false;
        *width = shape->getWidth();
        *height = shape->getHeight();
        return true;
    });
}

/** Message thread: the editor's last showing component (child order: a control inside a
    callout over one behind it) that matches; null when none shows. */
juce::Component* findShowingComponent (juce::Component& editor, const std::function<bool (juce::Component&)>& matches)
{
    juce::Component* found = nullptr;
    // Depth first, parents before children; an invisible component hides its whole subtree, and
    // each later match overwrites the earlier one.
    std::function<void (juce::Component&)> search = [&] (juce::Component& c) {
        if (! c.isVisible())
            return;
        if (matches (c))
            found = &c;
        for (auto* child : c.getChildren())
            search (*child);
    };
    search (editor);
    // isShowing also checks ancestors and the editor's own on-screen state, which the visibility
    // walk alone does not.
    return found != nullptr && found->isShowing() ? found : nullptr;
}

bool hasNameOrId (juce::Component& c, const juce::String& wanted)
{
    return c.getName() == wanted || c.getComponentID() == wanted;
}

/** The bounds, in the open editor's pixels, of its last showing component that matches; false
    when none does or no editor is open. Message thread. */
bool findEditorComponent (const std::function<bool (juce::Component&)>& matches, int* x, int* y, int* width, int* height)
{
    auto* editor = openEditor();
    auto* found = editor != nullptr ? findShowingComponent (*editor, matches) : nullptr;
    if (found == nullptr)
        return false;
    // Bounds are converted from the found component's space into the editor's.
    const auto area = editor->getLocalArea (found, found->getLocalBounds());
    *x = area.getX();
    *y = area.getY();
    *width = area.getWidth();
    *height = area.getHeight();
    return true;
}

bool getEditorComponent (const char* nameOrId, int* x, int* y, int* width, int* height)
{
    const juce::String wanted (juce::CharPointer_UTF8 (nameOrId != nullptr ? nameOrId : ""));
    // An empty name is refused because unnamed components have empty names and would all match.
    if (wanted.isEmpty() || x == nullptr || y == nullptr || width == nullptr || height == nullptr)
        return false;
    return onMessageThread ([=]
    {
        // Capturing by reference is fine here: the matcher is used only during this synchronous
        // search.
        return findEditorComponent ([&] (juce::Component& c) { return hasNameOrId (c, wanted); },
                                    x, y, width, height);
    });
}

bool getEditorItem (const char* title, int* x, int* y, int* width, int* height)
{
    const juce::String wanted (juce::CharPointer_UTF8 (title != nullptr ? title : ""));
    if (wanted.isEmpty() || x == nullptr || y == nullptr || width == nullptr || height == nullptr)
        return false;
    return onMessageThread ([=]
    {
        return findEditorComponent ([&] (juce::Component& c) {
            auto* handler = c.getAccessibilityHandler();
            // Matches on the accessibility title, so components without a handler never match.
            return handler != nullptr && handler->getTitle() == wanted;
        }, x, y, width, height);
    });
}

bool getEditorPopups (int* callouts, int* popupMotions)
{
    if (callouts == nullptr || popupMotions == nullptr)
        return false;
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        if (editor == nullptr)
            return false;
        *callouts = editor->getNumOwnedCallouts();
        *popupMotions = (int) editor->getLook().popupMotions.size();
        return true;
    });
}

bool startVideoTake (const char* path, int format, int fps)
{
    const juce::String file (juce::CharPointer_UTF8 (path != nullptr ? path : ""));
    return onMessageThread ([=]
    {
        auto* p = newestInstance.load();
        if (p == nullptr || ! juce::File::isAbsolutePath (file))
            return false;
        kestrimon::VideoTakeSettings settings;
        settings.format = format;
        settings.fps = fps;
        // The take's result object is reduced to its success flag.
        return p->getVideoRecorder().start (settings, juce::File (file), p->getSampleRate()).wasOk();
    });
}

bool stopVideoTake()
{
    auto* p = newestInstance.load();
    if (p == nullptr)
        return false;
    // Only a request, made from the calling thread; the recorder decides when the take ends.
    p->getVideoRecorder().requestStop();
    return true;
}

bool submitVideoFrame (unsigned int colour)
{
    auto* p = newestInstance.load();
    if (p == nullptr)
        return false;
    auto& recorder = p->getVideoRecorder();
    std::int64_t index = 0;
    // No granted slot means false with no picture built.
    if (! recorder.claimFrameSlot (index))
        return false;
    const auto settings = recorder.getTakeSettings();
    // The picture matches the take's frame width and capture height so the recorder gets the size
    // it expects.
    juce::Image picture (juce::Image::ARGB, settings.getFrameWidth(), settings.getCaptureHeight(), false);
    picture.clear (picture.getBounds(), juce::Colour (colour));
    recorder.submitFrame (index, picture, 0.0f, 0.0f, 0.0f);
    return true;
}

int getVideoTakeState (char* status, int capacity)
{
    auto* p = newestInstance.load();
    if (p == nullptr)
        return -1;
    auto& recorder = p->getVideoRecorder();
    if (status != nullptr && capacity > 0)
        recorder.getStatusText().copyToUTF8 (status, (size_t) capacity);
    return (int) recorder.getState();
}

// The chooser answers: message thread only (the answerer runs there, the hooks call there).
struct ChooserAnswers
{
    // One entry per future chooser, consumed front first; an empty file array answers as a cancel.
    std::deque<juce::Array<juce::File>> answers;
    int requests = 0;
    juce::String lastTitle;
};

ChooserAnswers chooserAnswers;

bool setChooserAnswers (const char* const* paths, int count)
{
    return onMessageThread ([=]
    {
        // Reset comes before validation, so a rejected list still clears earlier entries and the
        // request count, leaving any installed answerer with an empty queue.
        chooserAnswers = {};
        if (count < 0)
        {
            // An empty function removes the answerer, so real dialogs open again.
            LibraryFileChooser::setAnswerer ({});
            return true;
        }
        if (count > 0 && paths == nullptr)
            return false;
        for (int i = 0; i < count; ++i)
        {
            const juce::String path (juce::CharPointer_UTF8 (paths[i] != nullptr ? paths[i] : ""));
            // A non-empty relative path aborts the whole list; entries already queued are dropped.
            if (path.isNotEmpty() && ! juce::File::isAbsolutePath (path))
            {
                chooserAnswers.answers.clear(); // all or none
                return false;
            }
            chooserAnswers.answers.push_back (path.isEmpty() ? juce::Array<juce::File>() : juce::Array<juce::File> { juce::File (path) });
        }
        LibraryFileChooser::setAnswerer ([] (const LibraryFileChooser::Request& request, LibraryFileChooser::ResultHandler answer) {
            // Every launch is counted and its title kept, even when no answer is left to give.
            ++chooserAnswers.requests;
            chooserAnswers.lastTitle = request.title;
            if (chooserAnswers.answers.empty())
                return;
            // Copied before pop_front, because the async call runs after this entry is gone from
            // the queue.
            auto files = chooserAnswers.answers.front();
            chooserAnswers.answers.pop_front();
            // As a dialog would, the answer comes after the launch has returned.
            juce::MessageManager::callAsync ([answer = std::move (answer), files] { answer (files); });
        });
        return true;
    });
}

int getChooserRequests (char* lastTitle, int capacity)
{
    int requests = 0;
    // Read on the message thread because only that thread touches chooserAnswers; if the call
    // never runs, 0 is returned.
    onMessageThread ([&]
    {
        requests = chooserAnswers.requests;
        if (lastTitle != nullptr && capacity > 0)
            chooserAnswers.lastTitle.copyToUTF8 (lastTitle, (size_t) capacity);
        return true;
    });
    return requests;
}

/** Answers the video panel's save dialog with a fixed file, as a user who chose it would:
    asynchronously, after the panel has locked its controls. */
struct AnsweredDialog : SocialVideoPanel::DestinationDialog
{
    AnsweredDialog (const juce::File& answer, std::function<void (const juce::File&)> onResult)
    {
        // The posted answer holds only a weak pointer, so destroying the dialog first expires it
        // and the answer is dropped.
        juce::MessageManager::callAsync ([answer, onResult, alive = std::weak_ptr<int> (token)] {
            if (! alive.expired())
                onResult (answer);
        });
    }
    std::shared_ptr<int> token = std::make_shared<int> (0); // the panel dropped the dialog: no answer
};

bool answerVideoSaveDialogs (const char* path)
{
    // A null path restores the native dialog; an empty one accepts the panel's proposal; anything
    // else must be absolute.
    const auto native = path == nullptr;
    const juce::String file (juce::CharPointer_UTF8 (native ? "" : path));
    if (file.isNotEmpty() && ! juce::File::isAbsolutePath (file))
        return false;
    return onMessageThread ([=]
    {
        if (native)
            SocialVideoPanel::setDialogLauncher (nullptr);
        else
            SocialVideoPanel::setDialogLauncher ([file] (const juce::File& proposal, std::function<void (const juce::File&)> onResult) {
                return std::make_unique<AnsweredDialog> (file.isEmpty() ? proposal : juce::File (file), std::move (onResult));
            });
        return true;
    });
}

bool getEditorText (const char* nameOrId, char* text, int capacity)
{
    const juce::String wanted (juce::CharPointer_UTF8 (nameOrId != nullptr ? nameOrId : ""));
    if (wanted.isEmpty() || text == nullptr || capacity <= 0)
        return false;
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        // A missing component falls through every cast, since dynamic_cast of null yields null,
        // and ends in false.
        auto* found = editor != nullptr ? findShowingComponent (*editor, [&] (juce::Component& c) { return hasNameOrId (c, wanted); }) : nullptr;
        juce::String shown;
        // Types are tried in this order; a component of another type shows no text this hook can
        // read.
        if (auto* button = dynamic_cast<juce::Button*> (found))
            shown = button->getButtonText();
        else if (auto* label = dynamic_cast<juce::Label*> (found))
            shown = label->getText();
        else if (auto* combo = dynamic_cast<juce::ComboBox*> (found))
            shown = combo->getText();
        else if (auto* textEditor = dynamic_cast<juce::TextEditor*> (found))
            shown = textEditor->getText();
        else
            return false;
        shown.copyToUTF8 (text, (size_t) capacity);
        return true;
    });
}

// The held time lives outside the clock function so later calls change it without capturing
// anything.
std::atomic<double> heldEditorTime { 0.0 };

bool holdEditorClock (double seconds)
{
    // Stored before the hop, so the reinstalled clock reads the new time from its first call.
    heldEditorTime.store (seconds);
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        if (editor == nullptr)
            return false;
        if (seconds < 0.0)
            editor->setAnimationClock ({});
        else
            editor->setAnimationClock ([] { return heldEditorTime.load(); });
        return true;
    });
}

bool getWindowOpening (float* progress, int* x, int* y, int* width, int* height)
{
    if (progress == nullptr || x == nullptr || y == nullptr || width == nullptr || height == nullptr)
        return false;
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        if (editor == nullptr)
            return false;
        const auto& window = editor->getTransitions().window;
        const auto w = (float) editor->getWidth(), h = (float) editor->getHeight();
        // The window rectangle is normalised: (0.25, 0.1, 0.5, 0.8) on an 800 by 600 editor gives
        // x 200, y 60, width 400, height 480.
        const auto area = window.window.transformedBy (juce::AffineTransform::scale (w, h)).toNearestInt();
        *progress = window.progress.load();
        *x = area.getX();
        *y = area.getY();
        *width = area.getWidth();
        *height = area.getHeight();
        return true;
    });
}

bool setEcoMode (int mode)
{
    // The range is checked before the hop, so an out-of-range mode never reaches the editor.
    if (mode < 0 || mode > 2)
        return false;
    return onMessageThread ([=]
    {
        auto* editor = openEditor();
        if (editor == nullptr)
            return false;
        editor->setEcoModeSetting (mode);
        return true;
    });
}

// Positional initialisation: the functions must stay in the struct's field order, with the version
// number first.
const KestrimonHostTestHooks hooks { 10, runEditScope, setGesture, getValue, getBuilderWakeCount,
                                     recordLane, getRecordedSamples, getRecordedSubBlocks,
                                     getCornerWeights, requestCornerSource, getCornerSourceState,
                                     getMeterSnapshot, setLfoCurve, getCornerStatus,
                                     runOperation, setSampleFolder, getSampleFileCount, getCornerPath, getUndoState,
                                     getEditorState, requestFileJob, getFileJobState, getCompletedCaptures,
                                     dropFiles, getShapeEditorSize, getEditorComponent, getEditorPopups,
                                     startVideoTake, stopVideoTake, submitVideoFrame, getVideoTakeState,
                                     setChooserAnswers, getChooserRequests, getEditorItem,
                                     answerVideoSaveDialogs, getEditorText,
                                     holdEditorClock, getWindowOpening, setEcoMode };
} // namespace

const KestrimonHostTestHooks* kestrimonHostTestHooks()
{
    // Returns the address of the one static table, valid while this module stays loaded.
    return &hooks;
}

namespace
{
void instanceCreated (KestrimonProcessor& p) noexcept
{
    newestInstance.store (&p);
}

void instanceDestroyed (KestrimonProcessor& p) noexcept
{
    auto* expected = &p;
    // Clears only if this processor is still the newest, so destroying an older one leaves the
    // newest in place.
    newestInstance.compare_exchange_strong (expected, nullptr);
    // Recording stops when its owner goes away; owner itself keeps the stale address.
    if (recording.owner == &p)
        recordingArmed.store (false);
}

void subBlockRendered (const KestrimonProcessor& p, int n) noexcept
{
    // Acquire pairs with recordLane's release store, so the fields read below are the ones
    // published with the arming.
    if (! recordingArmed.load (std::memory_order_acquire) || recording.owner != &p)
        return;

    const auto& lanes = p.getHostLanes();
    int s = recording.samples.load (std::memory_order_relaxed);
    // Samples stop at capacity: with capacity 100, 96 already recorded and n 8, four are written
    // and samples becomes 100.
    for (int j = 0; j < n && s < recording.capacity; ++j, ++s)
        recording.values[s] = lanes.isMoving (recording.lane) ? lanes.getValueAt (recording.lane, j, 0.0f)
                                                              : std::numeric_limits<float>::quiet_NaN();
    recording.samples.store (s, std::memory_order_relaxed);

    // Each sub-block's length is recorded even after the sample array is full, until lengths is
    // full too.
    const int b = recording.subBlocks.load (std::memory_order_relaxed);
    if (b < recording.capacity)
    {
        recording.lengths[b] = n;
        recording.subBlocks.store (b + 1, std::memory_order_relaxed);
    }
}

// Installed while this module is loaded, before any processor of it exists.
const kestrimon::HostTestHooks::Observer observer { instanceCreated, instanceDestroyed, subBlockRendered };

// A static object, so construction at library load installs the observer and destruction at unload
// removes it; release pairs with the acquire loads in the header.
struct ObserverInstallation
{
    ObserverInstallation() { kestrimon::HostTestHooks::installedObserver.store (&observer, std::memory_order_release); }
    ~ObserverInstallation() { kestrimon::HostTestHooks::installedObserver.store (nullptr, std::memory_order_release); }
};

const ObserverInstallation installation;
} // namespace
