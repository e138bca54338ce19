/*
 * Editing operations and read-only queries for the editor: resetting to an init preset or to
 * default spaces, shaping each corner's IR, adding, bypassing and removing LFO routes, setting
 * custom LFO points, and reporting modulation, corner, status and preset state. Parameters are
 * written through host-notifying setters, some inside change gestures. State that no parameter
 * carries is changed under cornersLock or fileLock, and then the host is told through
 * notifyNonParameterChange. wakeBuilder is called last so the builder works from the finished
 * edit. The queries copy their values out under the same locks.
 */
#include "builder/IRShape.h"
#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"

#include <cmath>

//==============================================================================
// Editing operations and the editor's queries. Message thread; each takes the processor's
// locks briefly (undoLock, cornersLock, fileLock, in that order) and never waits for the
// builder or the audio thread.

namespace
{
using ParameterIds::num;

void notifyNonParameterChange (juce::AudioProcessor& processor)
{
    // Used after edits to state that no parameter carries (corner shapes, LFO tables, the school,
    // the preset file), so the host learns that the saved state changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

/** The sine table every LFO starts from. */
std::array<float, LFOShape::tableSize> sineTable (const LFOShape& shape)
{
    std::array<float, LFOShape::tableSize> table {};
    shape.fillTable (0, table.data());
    return table;
}

int truncated (float value) noexcept { return (int) value; }
} // namespace

void KestrimonProcessor::resetLfoShapesToSine()
{
    for (auto& shape : lfoShapes)
        shape.setTableValues (sineTable (shape).data()); // also clears the custom points
}

void KestrimonProcessor::loadInitPreset()
{
    // While fileJobBusy is set, the call does nothing and gives the caller no sign of it.
    if (fileJobBusy.load())
        return;

    clearUndoHistory();

    {
        const juce::ScopedLock cl (cornersLock);
        resetCornersToNoise();
    }

    // Every ranged parameter goes back to its default, each inside its own gesture, so the host
    // records a user change.
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            writeWithGesture (*ranged, ranged->getDefaultValue());

    resetLfoShapesToSine();

    // The DNA every fresh school starts from, so Init preset sounds the same on every run.
    auto& engine = *evolveEngine;
    // Resets the Evolve engine to seeded DNA, with no fish locks, default mutation seeds,
    // generation 0 and no selected fish (-1), then asks it for a fresh capture.
    engine.writeSeededDna();
    for (int f = 0; f < EvolveEngine::numFish; ++f)
    {
        engine.locks[(size_t) f].exchange (0);
        engine.mutationSeeds[(size_t) f].exchange (EvolveEngine::defaultMutationSeed (f));
    }
    engine.evolveGeneration.exchange (0);
    engine.selectedFish.exchange (-1);
    engine.requestCapture();

    // The default pattern of every fish is gathered first and then written in a single call.
    std::array<uint16_t, SchoolSequencerState::numFish> pattern {};
    for (int i = 0; i < SchoolSequencerState::numFish; ++i)
        pattern[(size_t) i] = schoolState.getDefaultPattern (i);
    schoolState.writePattern (pattern, 0, 0);

    setRandomModulationSettings (false, 4, 3);

    {
        // With activePresetFile empty, getPresetDisplayName falls back to "Unsaved sound".
        const juce::ScopedLock fl (fileLock);
        evolveBufferPath.clear();
        activePresetFile.clear();
        cleanPresetFingerprint.clear();
        statusText = "Init preset";
    }

    notifyNonParameterChange (*this);
    // Woken only after every write, so the builder never starts from a half-reset state.
    wakeBuilder();
}

// Unlike loadInitPreset, this does not check fileJobBusy. It leaves the Evolve DNA and the school
// pattern alone and only returns the evolve parameters to their defaults.
void KestrimonProcessor::resetSpaces()
{
    {
        // The undo history and randomiseMask are cleared together under undoLock.
        const juce::ScopedLock sl (undoLock);
        undoHistory.clear();
        randomiseMask.store (0);
    }
    notifyNonParameterChange (*this);

    {
        const juce::ScopedLock cl (cornersLock);
        resetCornersToNoise();
    }

    // Ids that the parameter tree does not know are skipped silently. The gesture flag chooses
    // between a gesture write and a plain notifying write.
    auto toDefault = [this] (const juce::String& id, bool gesture)
    {
        if (auto* parameter = parameters.getParameter (id))
        {
            if (gesture)
                writeWithGesture (*parameter, parameter->getDefaultValue());
            else
                parameter->setValueNotifyingHost (parameter->getDefaultValue());
        }
    };

    // These top-level controls are reset with gestures. Below them, step n gets (n - 1) % 8, so
    // step 10 gets 1.
    for (auto* id : { "globalbpmsync", "wetunity", "x", "y", "z", "release", "soothe", "lowsoothe", "subsoothe", "sequence",
                      "seqclock", "seqdivision", "seqrate", "seqsmooth", "seqswing", "seqhumanize", "divisionfeel", "seqfeel",
                      "cloud", "cloudstyle", "cloudspread", "cloudseed", "decay", "stretch", "harmonics", "mix", "output",
                      "rate", "depth", "mode", "shape", "division" })
        toDefault (id, true);

    // The bulk of the spaces' settings: set and notified without gestures.
    for (int n = 1; n <= numSteps; ++n)
        setParameterValue ("step" + num (n), (float) ((n - 1) % 8));
    // Plain units: setParameterValue converts each value to the normalised range before notifying
    // the host.
    for (int n = 1; n <= numCorners; ++n)
    {
        setParameterValue ("stretch" + num (n), 1.0f);
        setParameterValue ("harmonics" + num (n), 0.0f);
        setParameterValue ("volume" + num (n), 1.0f);
    }
    for (int l = 1; l <= numLfos; ++l)
        for (auto* word : { "target", "rate", "depth", "shape", "sync", "division", "feel" })
            toDefault ("lfo" + num (l) + word, false);
    // Each route ends up with the same state that removeLfoRoute leaves: target 0 (None), amount
    // 1, not bypassed.
    for (int l = 0; l < numLfos; ++l)
        for (int r = 0; r < numRoutes; ++r)
        {
            setParameterValue (makeRouteTargetID (l, r), 0.0f);
            setParameterValue (makeRouteAmountID (l, r), 1.0f);
            setParameterValue (makeRouteBypassID (l, r), 0.0f);
        }
    for (int n = 1; n <= numCorners; ++n)
    {
        setParameterValue ("freeze" + num (n), 0.0f);
        setParameterValue ("lock" + num (n), 0.0f);
        setParameterValue ("highpass" + num (n), 20.0f);
        setParameterValue ("lowpass" + num (n), 20000.0f);
    }
    // This is a prefix match, so every id that begins with these words is reset, e.g. all
    // "evolve..." parameters, along with the exact id "fishblur".
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto& id = ranged->paramID;
            if (id.startsWith ("start") || id.startsWith ("end") || id.startsWith ("pan") || id.startsWith ("samplesync")
                || id.startsWith ("sourcebpm") || id.startsWith ("evolve") || id == "fishblur")
                ranged->setValueNotifyingHost (ranged->getDefaultValue());
        }

    // Note that this path calls notifyNonParameterChange only once, before the corners and the LFO
    // tables change.
    resetLfoShapesToSine();
    wakeBuilder();
}

//==============================================================================
std::vector<IRShapePoint> KestrimonProcessor::getIRShape (int corner) const
{
    const juce::ScopedLock cl (cornersLock);
    // An out-of-range corner is clamped (e.g. -1 reads corner 0), and a copy of the shape is
    // returned under the lock.
    return corners[(size_t) juce::jlimit (0, numCorners - 1, corner)].shape;
}

void KestrimonProcessor::setIRShape (int corner, const std::vector<IRShapePoint>& points)
{
    // Unlike the getters, which clamp, this rejects a bad corner outright.
    if (corner < 0 || corner >= numCorners)
        return;

    // At most 16 points are kept. Each kept point is clamped: x to 0..1, gain to 0..2, width to
    // 0.02..0.5, so a gain of 3 becomes 2 and a width of 0 becomes 0.02.
    std::vector<IRShapePoint> kept;
    for (const auto& p : points)
    {
        if (kept.size() == 16)
            break;
        if (! std::isfinite (p.x) || ! std::isfinite (p.gain) || ! std::isfinite (p.width))
            continue; // a skipped point does not count towards the 16
        kept.push_back ({ juce::jlimit (0.0f, 1.0f, p.x), juce::jlimit (0.0f, 2.0f, p.gain), juce::jlimit (0.02f, 0.5f, p.width) });
    }

    {
        const juce::ScopedLock cl (cornersLock);
        auto& source = corners[(size_t) corner];
        source.shape = std::move (kept);
        // getCornerView reports the corner as loading until builtGenerations for it reaches this
        // counter.
        ++source.requestCounter;
    }
    notifyNonParameterChange (*this);
    wakeBuilder();
}

//==============================================================================
// LFO routes. A route's target holds an index into the destination list, 0 = "None".

void KestrimonProcessor::addLfoRoute (int lfo, const juce::String& destination)
{
    const auto& list = getModulationDestinations();
    const int index = list.indexOf (destination);
    // Refuses an unknown destination, an LFO out of range, and any cloud destination.
    // getModulationState also skips routes for cloud ids.
    if (lfo < 0 || lfo >= numLfos || destination.startsWith ("cloud") || index < 0)
        return;

    // Choosing "None" clears the target of every route of this LFO.
    if (index == 0)
    {
        for (int r = 0; r < numRoutes; ++r)
            writeWithGesture (makeRouteTargetID (lfo, r), 0.0f);
        return;
    }

    // If the LFO already routes to this destination, no second route is added.
    for (int r = 0; r < numRoutes; ++r)
        if (truncated (getRawParameter (makeRouteTargetID (lfo, r).toRawUTF8())) == index)
            return;

    for (int r = 0; r < numRoutes; ++r)
    {
        const auto targetId = makeRouteTargetID (lfo, r);
        // A raw target of 0.5 or more means the slot is in use. When all numRoutes slots are in
        // use, the call does nothing.
        if (getRawParameter (targetId.toRawUTF8()) >= 0.5f)
            continue;
        auto* target = parameters.getParameter (targetId);
        // The bypass reset and the new target share one gesture on the target parameter, so the
        // host sees a single edit.
        target->beginChangeGesture();
        setParameterValue (makeRouteBypassID (lfo, r), 0.0f);
        setParameterValue (targetId, (float) index);
        target->endChangeGesture();
        return;
    }
}

bool KestrimonProcessor::setLfoRouteBypass (int lfo, int route, const juce::String& destination, bool bypass)
{
    if (lfo < 0 || lfo >= numLfos || route < 0 || route >= numRoutes)
        return false;
    const int index = getModulationDestinations().indexOf (destination);
    // Fails unless this route currently targets the named destination. index <= 0 also rejects
    // "None" and unknown names.
    if (index <= 0 || truncated (getRawParameter (makeRouteTargetID (lfo, route).toRawUTF8())) != index)
        return false;
    writeWithGesture (makeRouteBypassID (lfo, route), bypass ? 1.0f : 0.0f);
    return true;
}

bool KestrimonProcessor::removeLfoRoute (int lfo, int route, const juce::String& destination)
{
    if (lfo < 0 || lfo >= numLfos || route < 0 || route >= numRoutes)
        return false;
    const int index = getModulationDestinations().indexOf (destination);
    if (index <= 0 || truncated (getRawParameter (makeRouteTargetID (lfo, route).toRawUTF8())) != index)
        return false;

    writePlainWithGesture (makeRouteTargetID (lfo, route), 0.0f);
    writePlainWithGesture (makeRouteBypassID (lfo, route), 0.0f);
    writePlainWithGesture (makeRouteAmountID (lfo, route), 1.0f);
    return true;
}

void KestrimonProcessor::setLfoCustomPoints (int lfo, const std::vector<LfoNode>& points)
{
    if (lfo < 0 || lfo >= numLfos)
        return;
    // The LFO index is checked first, so an out-of-range value never reaches lfoShapes.
    lfoShapes[(size_t) lfo].setCustomPoints (points);
    setParameterValue ("lfo" + num (lfo + 1) + "shape", 4.0f); // Custom
    notifyNonParameterChange (*this);
    wakeBuilder(); // it rebuilds the band-limited wave
}

std::vector<LfoNode> KestrimonProcessor::getLfoShapePoints (int lfo)
{
    lfo = juce::jlimit (0, numLfos - 1, lfo);
    // The LFO is clamped, and the current shape type is read so the points returned match the
    // shape in use.
    const int type = truncated (getRawParameter (("lfo" + num (lfo + 1) + "shape").toRawUTF8()));
    return lfoShapes[(size_t) lfo].getEditablePoints (type);
}

ModulationState KestrimonProcessor::getModulationState (const juce::String& parameterId) const
{
    ModulationState state;
    const int d = getDestinationIndex (parameterId.toRawUTF8());
    if (d < 0)
        return state;

    const auto& destination = destinations[(size_t) d];
    // base is the parameter's stored raw value, normalised.
    state.base = destination.parameter->convertTo0to1 (loadCell (destination.rawValue));

    if (! parameterId.startsWith ("cloud"))
    {
        int active = 0;
        for (int l = 0; l < numLfos; ++l)
            for (int r = 0; r < numRoutes; ++r)
            {
                const auto& route = routePointers[(size_t) l][(size_t) r];
                // Targets store d + 1 because 0 means "None". Bit l is set in routedMask when any
                // route of LFO l hits d, and set in active when at least one of those routes is
                // not bypassed.
                if (truncated (loadCell (route.target)) != d + 1)
                    continue;
                state.routedMask |= 1 << l;
                if (loadCell (route.bypass) < 0.5f)
                    active |= 1 << l;
            }
        // An LFO is bypassed only when all of its routes to d are bypassed. For example, if LFO 2
        // has two routes to d and one is bypassed, bit 2 is in routedMask but not in bypassedMask.
        state.bypassedMask = state.routedMask & ~active;
    }

    state.live = state.base;
    // live shows this block's modulated value only while modulation is live and d was modulated in
    // this block; otherwise it equals base.
    if (modulationLive.load (std::memory_order_relaxed) && modulation.blockModulated[(size_t) d].load (std::memory_order_relaxed))
        state.live = destination.parameter->convertTo0to1 (modulation.blockValue[(size_t) d].load (std::memory_order_relaxed));
    return state;
}

void KestrimonProcessor::setParameterValue (const juce::String& parameterId, float plainValue)
{
    // An unknown id is ignored.
    if (auto* parameter = parameters.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

//==============================================================================
CornerView KestrimonProcessor::getCornerView (int corner) const
{
    corner = juce::jlimit (0, numCorners - 1, corner);
    const juce::ScopedLock cl (cornersLock);
    const auto& source = corners[(size_t) corner];
    CornerView view;
    view.name = source.name;
    view.status = source.statusText;
    view.overview = source.overview;
    view.durationSeconds = source.duration;
    // A corner with an error keeps playing what it had: it is not loading.
    view.loading = source.loadPending
                || (isPrepared.load() && source.statusText.isEmpty() && builtGenerations[(size_t) corner] < source.requestCounter);
    return view;
}

juce::String KestrimonProcessor::getStatusMessage() const
{
    const juce::ScopedLock fl (fileLock);
    return statusText;
}

juce::String KestrimonProcessor::getPresetDisplayName() const
{
    const juce::ScopedLock fl (fileLock);
    // Only the file's name is shown, without its folder.
    return activePresetFile.isEmpty() ? juce::String ("Unsaved sound") : juce::File (activePresetFile).getFileName();
}

juce::String KestrimonProcessor::getMissingImpulsePath (int corner) const
{
    const juce::ScopedLock cl (cornersLock);
    return corners[(size_t) juce::jlimit (0, numCorners - 1, corner)].path;
}
