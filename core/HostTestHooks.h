#pragma once

class KestrimonProcessor;

/** What the host tests reach inside a loaded bundle, where nothing but exported symbols is
    visible: run an editing operation, hold a gesture, read a parameter and record one lane's
    per-sample values. Each call acts on the newest live processor of the process. Not used by
    the product; the recording probe costs one atomic load per sub-block while disarmed. */
extern "C"
{
struct KestrimonHostTestHooks
{
    int version; // 1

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
};

/** Exported by the plug-in module. */
__attribute__ ((visibility ("default"))) const KestrimonHostTestHooks* kestrimonHostTestHooks();
}

namespace kestrimon::HostTestHooks
{
/** The processor's constructor and destructor register and unregister it. */
void instanceCreated (KestrimonProcessor&) noexcept;
void instanceDestroyed (KestrimonProcessor&) noexcept;
/** Audio thread, after the lanes rendered a sub-block of n samples. No lock, no allocation. */
void subBlockRendered (const KestrimonProcessor&, int n) noexcept;
} // namespace kestrimon::HostTestHooks
