#pragma once

#include <atomic>

class KestrimonProcessor;

/** What the host tests reach inside a loaded bundle, where nothing but exported symbols is
    visible: run an editing operation, hold a gesture, read a parameter and record one lane's
    per-sample values. Each call acts on the newest live processor of the process. Only the test
    bundle exports it; the product's bundle exports the VST3 entry points alone. */
extern "C"
{
struct KestrimonHostTestHooks
{
    int version; // 10

    /** On the plug-in's message thread (blocking until done): opens `nesting` nested edit
        scopes, gives each parameter a gesture begin, its normalised value with host
        notification and a gesture end, then closes the scopes. False when an ID is unknown
        or no instance lives. */
    bool (*runEditScope) (const char* const* ids, const float* normalisedValues, int count, int nesting);

    /** On the plug-in's message thread: begins (true) or ends a change gesture. */
    bool (*setGesture) (const char* id, bool starting);

    /** The parameter's normalised value as the processor holds it; NaN when unknown. */
    float (*getValue) (const char* id);

    /** Builder wake-ups the processor has requested so far. */
    long long (*getBuilderWakeCount)();

    /** Arms recording: from the next sub-block on, each sample's plain lane value of `id`
        (NaN while the lane is not moving) goes to values and each sub-block's length to
        lengths, up to capacity entries each. A null id disarms. */
    bool (*recordLane) (const char* id, float* values, int* lengths, int capacity);
    int (*getRecordedSamples)();
    int (*getRecordedSubBlocks)();

    // Version 2.

    /** Copies the corner weights published at the end of the last sub-block (A..H) into
        `weights`. False when no instance lives. */
    bool (*getCornerWeights) (float* weights);

    /** On the plug-in's message thread: asks the builder to load this audio file into corner
        0..7, as the editor's file browser does. False when no instance lives. */
    bool (*requestCornerSource) (int corner, const char* path);

    /** Where corner 0..7's newest source request stands: 0 still loading, building, waiting
        for promotion or crossfading; 1 its impulse sounds alone; 2 the load failed; -1 no
        instance or no such corner. Promotion happens at sub-block starts, so a caller keeps
        processing while it waits. */
    int (*getCornerSourceState) (int corner);

    /** The output meter's published values: peaks[0..3] = peak left, peak right, held left,
        held right (linear), and the clip flag. False when no instance lives. */
    bool (*getMeterSnapshot) (float* peaks, bool* clip);

    // Version 3.

    /** On the plug-in's message thread: draws LFO 0..3's custom curve from `count` points,
        each three floats (x, y, bend), as the wave editor does. False when no instance lives. */
    bool (*setLfoCurve) (int lfo, const float* xyBend, int count);

    /** Corner 0..7's status sentence as UTF-8 with a terminating zero, cut to `capacity`
        bytes (empty when the corner is fine). False when no instance lives. */
    bool (*getCornerStatus) (int corner, char* text, int capacity);

    // Version 4.

    /** On the plug-in's message thread: runs an editing operation by name ("undo", "redo",
        "randomiseAll": the sounds-and-settings dice for every corner). The operation's answer
        (true for those without one); false when no instance lives or the name is unknown. */
    bool (*runOperation) (const char* name);

    /** On the plug-in's message thread: scans this one sample folder (not remembered), as the
        sound library's folder chooser does. False when no instance lives. */
    bool (*setSampleFolder) (const char* path);

    /** Audio files the last completed folder scan found; -1 while a scan runs or no instance
        lives. */
    int (*getSampleFileCount)();

    /** Corner 0..7's source file as UTF-8 (empty for built-in impulses), cut to `capacity`
        bytes. False when no instance lives. */
    bool (*getCornerPath) (int corner, char* text, int capacity);

    /** Bit 0: something can be undone; bit 1: redone; -1 when no instance lives. */
    int (*getUndoState)();

    // Version 5.

    /** The open editor's presented frames and size. False when no instance lives or it has
        no editor open. */
    bool (*getEditorState) (int* presentedFrames, int* width, int* height);

    // Version 6.

    /** On the plug-in's message thread: queues a file job as the editor does (load or save of
        a preset, a portable sound or a bare Evolve buffer). The processor's answer; false when
        no instance lives. runOperation also knows "initPreset" and "capture" from this version. */
    bool (*requestFileJob) (const char* path, bool save, bool preset, bool portable);

    /** The status sentence as UTF-8, cut to `capacity` bytes; returns 1 while a file job runs,
        0 when none does, -1 when no instance lives. */
    int (*getFileJobState) (char* status, int capacity);

    /** Fish that finished a capture, summed over the rows; -1 when no instance lives. */
    int (*getCompletedCaptures)();

    // Version 7.

    /** On the plug-in's message thread: drags these files into the open editor and drops them
        at (x, y) in its pixels, through its window's own drop handling (what the window
        system's drag-and-drop calls); the framework then hands the drop to the target under
        that point asynchronously. False when no instance lives, no editor is open or nothing
        under the point takes the files. */
    bool (*dropFiles) (const char* const* paths, int count, int x, int y);

    /** Corner 0..7's open shape editor's size in its own pixels. False when no editor or no
        shape editor of that corner is showing. */
    bool (*getShapeEditorSize) (int corner, int* width, int* height);

    // Version 8.

    /** The bounds, in the open editor's pixels, of its showing component with this name or
        component ID (the last one found in child order, so a control inside a callout is found
        over one behind it), and the editor's open callouts and popup motions. False when no
        editor is open or no such component shows. */
    bool (*getEditorComponent) (const char* nameOrId, int* x, int* y, int* width, int* height);
    /** Callouts the open editor owns and popup motions its look runs; false with no editor. */
    bool (*getEditorPopups) (int* callouts, int* popupMotions);

    /** On the plug-in's message thread: starts a video take of the given format (0..3) and
        frame rate to this absolute ".mp4" path at the processor's sample rate, as the video
        panel does. False (with the recorder's sentence in its status) when it refused. */
    bool (*startVideoTake) (const char* path, int format, int fps);

    /** Asks a running take to stop, as the panel's stop button does. False when no instance
        lives. */
    bool (*stopVideoTake)();

    /** Plays the editor's capture for one frame: when the recorder grants a frame slot, hands
        it a picture of the take's capture size filled with colour (0xAARRGGBB). True when a
        picture was handed over. */
    bool (*submitVideoFrame) (unsigned int colour);

    /** The recorder's state (0..5; -1 when no instance lives) and its status sentence as UTF-8,
        cut to `capacity` bytes. */
    int (*getVideoTakeState) (char* status, int capacity);

    // Version 9.

    /** On the plug-in's message thread: answers the sound library's and the main menu's next
        file choosers in place of a person, one entry per chooser in order: an absolute path is
        the chosen file or folder, an empty string cancels; a chooser with no entry left stays
        open. Replaces earlier entries and clears the request count. A negative count removes
        the answers, so the real dialogs open again. False when a path is not absolute. */
    bool (*setChooserAnswers) (const char* const* paths, int count);

    /** Choosers launched since setChooserAnswers, with the newest one's title as UTF-8 cut to
        `capacity` bytes. */
    int (*getChooserRequests) (char* lastTitle, int capacity);

    /** Like getEditorComponent, for the showing component whose accessible title is `title`
        (a popup menu's row, a button by its text). */
    bool (*getEditorItem) (const char* title, int* x, int* y, int* width, int* height);

    /** On the plug-in's message thread: from now on the video panel's save dialog answers at
        once, asynchronously, as if the user chose this absolute path (empty: accepted the file
        the panel proposed; null: the native dialog again). False when the path is not
        absolute. */
    bool (*answerVideoSaveDialogs) (const char* path);

    /** The text of the open editor's showing component with this name or component ID (found
        as getEditorComponent finds it): a button's caption, a label's text, a combo box's
        chosen item or a text editor's text, as UTF-8 cut to `capacity` bytes. False when no
        editor is open, no such component shows or it shows no text of these kinds. */
    bool (*getEditorText) (const char* nameOrId, char* text, int capacity);

    // Version 10.

    /** On the plug-in's message thread: holds the open editor's clock (its frame loop and its
        popups' motion) at `seconds`, on the scale of the high-resolution millisecond counter
        × 0.001; a negative value gives it the real clock again. While held, a frame of the loop
        runs only when a later call has moved the time, so a timed motion advances exactly as
        far as the caller moves it. False when no editor is open. */
    bool (*holdEditorClock) (double seconds);

    /** The open editor's window opening: its progress (1 when none runs) and its window (the
        opening panel's glass outline) in the editor's pixels, empty for a change of theme.
        False when no editor is open. */
    bool (*getWindowOpening) (float* progress, int* x, int* y, int* width, int* height);

    /** On the plug-in's message thread: the open editor's ECO choice (0 automatic, 1 on, 2 off),
        as the main menu's ECO rows make it. False when no editor is open or mode is none of these. */
    bool (*setEcoMode) (int mode);
};

/** Exported by the test bundle's module. */
__attribute__ ((visibility ("default"))) const KestrimonHostTestHooks* kestrimonHostTestHooks();
}

namespace kestrimon::HostTestHooks
{
/** What a loaded test entry watches. The test bundle (core/HostTestHooks.cpp, built into a
    second bundle that only the tests load) installs one when its library is loaded; the
    shipped bundle carries no entry and installs none, so the calls below do nothing there. */
struct Observer
{
    void (*instanceCreated) (KestrimonProcessor&) noexcept;
    void (*instanceDestroyed) (KestrimonProcessor&) noexcept;
    void (*subBlockRendered) (const KestrimonProcessor&, int n) noexcept;
};

inline std::atomic<const Observer*> installedObserver { nullptr };

/** The processor's constructor and destructor register and unregister it. */
inline void instanceCreated (KestrimonProcessor& p) noexcept
{
    if (const auto* o = installedObserver.load (std::memory_order_acquire))
        o->instanceCreated (p);
}

inline void instanceDestroyed (KestrimonProcessor& p) noexcept
{
    if (const auto* o = installedObserver.load (std::memory_order_acquire))
        o->instanceDestroyed (p);
}

/** Audio thread, after the lanes rendered a sub-block of n samples. One atomic load without
    an observer; no lock, no allocation. */
inline void subBlockRendered (const KestrimonProcessor& p, int n) noexcept
{
    if (const auto* o = installedObserver.load (std::memory_order_acquire))
        o->subBlockRendered (p, n);
}
} // namespace kestrimon::HostTestHooks
