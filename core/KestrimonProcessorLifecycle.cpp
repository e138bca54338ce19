/*
 * Sets up and tears down the processor, builds its lookup tables and oversamplers, and answers the
 * host's bus, tail and editor queries. The constructor runs in a fixed order: the ID-to-cell maps,
 * the gene binding and the destination indices, then the oversamplers, the corner sources, the
 * host lanes and the listeners, and last the builder thread. The destructor undoes this in reverse
 * order: it removes listeners, stops the task pool, and wakes and joins the builder thread before
 * it frees the hand-over slots. A corner request, made under cornersLock, bumps a per-corner
 * counter. isBuildStale compares that counter, and the trims, against the snapshot a build was
 * started with.
 */
#include "core/KestrimonProcessor.h"
#include "core/DnaParameter.h"
#include "core/HostTestHooks.h"
#include "core/ParameterLayout.h"
#include "builder/FactoryImpulses.h"
#include "evolve/RenderStepHelpers.h"
#include "state/ModulationDestinations.h"
#include "ui/shell/KestrimonEditor.h"

#include <cmath>
#include <stdexcept>

namespace
{
using ParameterIds::num;

// Entry i fixes slot i of evolveIndices and evolveSettingCells; the count must match the 14-step
// loop in buildLookupTables.
const char* const evolveIndexIds[14] = { "evolvewash", "evolvevariation", "evolveschool", "evolvetuning", "evolvepan",
                                         "evolveformant", "evolvechorus", "evolvedecay", "evolverelease", "evolvesize",
                                         "evolvedrift", "evolvesingularity", "evolvecollapse", "evolvemutation" };
} // namespace

KestrimonProcessor::KestrimonProcessor (bool multithreadedRows)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Kestrimon IR builder"),
      parameters (*this, nullptr, "KESTRIMON", createParameterLayout()),
      evolveEngineOwner (std::make_unique<EvolveEngine>()),
      evolveEngine (evolveEngineOwner.get()),
      multithreaded (multithreadedRows)
{
    // The sequencer's glides read the log table from the audio thread: build it now.
    (void) getLogTable();
    // Registered before the corner sources and the sample folder selection below are loaded.
    formatManager.registerBasicFormats();

    // Any ID missing from the layout throws std::logic_error here, so a broken layout fails at
    // construction, not on the audio thread.
    buildLookupTables();
    addOversamplingStages();
    resetCornersToNoise();
    loadSampleFolderSelection();

    // Lanes are allocated before any cell is handed to them; gene parameters are skipped because
    // their value lives in the engine's gene table.
    hostLanes.allocate (*this);
    // The lanes write the tree's cell of a plain value themselves (the engine reads it); the
    // genes keep their value in the engine's table.
    for (auto* p : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && dynamic_cast<DnaParameter*> (p) == nullptr)
            hostLanes.setValueCell (p->getParameterIndex(), parameters.getRawParameterValue (withId->paramID));

    // Every parameter reports to this object; the destructor removes each listener before anything
    // is torn down.
    for (auto* p : getParameters())
        p->addListener (this);

    {
        // Slot i of masterLaneIndices gets the host index of masterIds[i]; an ID that is not found
        // leaves its slot unchanged.
        const char* masterIds[4] = { "output", "soothe", "lowsoothe", "subsoothe" };
        for (int i = 0; i < 4; ++i)
            if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters.getParameter (masterIds[i])))
                masterLaneIndices[(size_t) i] = p->getParameterIndex();
    }

    // A moved start or end trim reaches parameterChanged, which wakes the builder.
    for (int k = 1; k <= numCorners; ++k)
    {
        parameters.addParameterListener ("start" + num (k), this);
        parameters.addParameterListener ("end" + num (k), this);
    }

    // Started last, so the builder thread runs only once every table, oversampler and corner
    // source is in place.
    startThread (juce::Thread::Priority::low);
    kestrimon::HostTestHooks::instanceCreated (*this);
}

KestrimonProcessor::~KestrimonProcessor()
{
    // Listeners are removed first, so no parameter callback reaches the object while it is torn
    // down.
    kestrimon::HostTestHooks::instanceDestroyed (*this);
    for (auto* p : getParameters())
        p->removeListener (this);
    for (int k = 1; k <= numCorners; ++k)
    {
        parameters.removeParameterListener ("start" + num (k), this);
        parameters.removeParameterListener ("end" + num (k), this);
    }

    // The exit flag is set before the wake-up, so a builder waiting for work sees the flag when it
    // wakes; a negative timeout makes stopThread wait until the thread has ended.
    taskPool.stop();
    signalThreadShouldExit();
    wakeBuilderThread();
    stopThread (-1);
    // Nobody else touches the hand-over slots now; what they hold is freed here.
    freeAllPreparedIRs();
    cancelPendingEvolveBuffer();
}

// Used only while setting up; the error names the missing ID.
float* KestrimonProcessor::requireRawValue (const juce::String& id) const
{
    if (auto* cell = parameterValues.find (idView (id)))
        return *cell;
    throw std::logic_error (("Parameter missing from the layout: " + id).toStdString());
}

int KestrimonProcessor::requireDestination (const juce::String& id) const
{
    if (auto* index = modulationDestinations.find (idView (id)))
        return *index;
    throw std::logic_error (("Modulation destination missing from the layout: " + id).toStdString());
}

// Maps each parameter ID to its value cell and resolves every destination index and cell pointer
// the audio code reads. Later steps depend on earlier ones: destinations need parameterValues,
// bindBlockCells needs modulationDestinations, and the LFO clock needs both.
void KestrimonProcessor::buildLookupTables()
{
    // Every parameter's plain-value cell, keyed by a view of the ID text the parameter owns.
    DnaParameter* genes[EvolveEngine::numFish][EvolveEngine::numGenes] {};
    for (auto* p : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        if (withId == nullptr)
            continue;
        if (auto* dna = dynamic_cast<DnaParameter*> (p))
        {
            // "dna" + fish + "gene" + gene
            const auto& id = dna->paramID;
            // For "dna12gene3", the text between "dna" and "gene" is "12" and the text after the
            // last "gene" is "3", so the parameter lands in genes[11][2].
            const int fish = id.fromFirstOccurrenceOf ("dna", false, false).upToFirstOccurrenceOf ("gene", false, false).getIntValue();
            const int gene = id.fromLastOccurrenceOf ("gene", false, false).getIntValue();
            genes[fish - 1][gene - 1] = dna;
            continue;
        }
        // For non-gene parameters the cell is the tree's own atomic value, stored as a plain float
        // pointer.
        if (auto* cell = parameters.getRawParameterValue (withId->paramID))
            parameterValues.insert (idView (withId->paramID), reinterpret_cast<float*> (cell));
    }
    // Genes are included here too, because they are ranged parameters.
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            rangedParametersById.emplace (idView (ranged->paramID), ranged);

    // Bind the genes to the engine's table, so host, editor and engine share one store.
    for (int f = 0; f < EvolveEngine::numFish; ++f)
        for (int g = 0; g < EvolveEngine::numGenes; ++g)
        {
            auto* dna = genes[f][g];
            // Every fish and gene pair must exist in the layout.
            if (dna == nullptr)
                throw std::logic_error ("Gene parameter missing from the layout");
            auto* cell = evolveEngine->geneCell (f, g);
            dna->bindValueCell (cell);
            // After this, the host, the editor and getRawParameter all read and write the engine's
            // gene cell.
            parameterValues.insert (idView (dna->paramID), cell);
        }

    const auto& destinationIds = getModulationDestinations();
    // Entry 0 of the ID list is skipped, so destination index i is list entry i + 1; reserving the
    // exact count means the push_back calls below never reallocate.
    destinations.reserve ((size_t) destinationIds.size() - 1);
    for (int i = 1; i < destinationIds.size(); ++i)
    {
        ModulationDestination d;
        d.id = destinationIds[i];
        d.parameter = parameters.getParameter (d.id);
        auto* cell = parameterValues.find (idView (d.id));
        // A destination needs both a parameter and a value cell.
        if (cell == nullptr || d.parameter == nullptr)
            throw std::logic_error (("Modulation destination without a parameter: " + d.id).toStdString());
        d.rawValue = *cell;
        d.isDna = d.id.startsWith ("dna");
        destinations.push_back (std::move (d));
    }
    // Keys view the records' own ID texts: the vector is never resized after this point.
    for (size_t i = 0; i < destinations.size(); ++i)
        modulationDestinations.insert (idView (destinations[i].id), (int) i);
    // Runs here because it needs both maps filled.
    bindBlockCells();

    for (int i = 0; i < 14; ++i)
    {
        auto* index = modulationDestinations.find (evolveIndexIds[i]);
        // An evolve setting that is not a destination keeps -1; its value cell is still required.
        evolveIndices[(size_t) i].destination = index != nullptr ? *index : -1;
        evolveIndices[(size_t) i].parameter = parameters.getParameter (evolveIndexIds[i]);
        evolveSettingCells[(size_t) i] = requireRawValue (evolveIndexIds[i]);
    }
    // The render step hands the genes' modulation over by index: the gene destinations must
    // follow each other fish-major.
    dnaDestinationBase = requireDestination ("dna1gene1");
    // Only the two endpoints are checked: "dna256gene11" must sit exactly numFish * numGenes - 1
    // places after "dna1gene1".
    if (requireDestination ("dna256gene11") != dnaDestinationBase + EvolveEngine::numFish * EvolveEngine::numGenes - 1)
        throw std::logic_error ("Gene destinations are not contiguous");
    vectorLevelIndex = requireDestination ("vectorlevel");
    evolveMixIndex = requireDestination ("evolvemix");

    auto& m = mainIndices;
    m.x = requireDestination ("x");
    m.y = requireDestination ("y");
    m.z = requireDestination ("z");
    m.rate = requireDestination ("rate");
    m.depth = requireDestination ("depth");
    m.harmonics = requireDestination ("harmonics");
    m.release = requireDestination ("release");
    m.seqsmooth = requireDestination ("seqsmooth");
    m.mix = requireDestination ("mix");
    m.stretch = requireDestination ("stretch");
    m.seqswing = requireDestination ("seqswing");
    m.seqhumanize = requireDestination ("seqhumanize");
    m.decay = requireDestination ("decay");
    m.wetoffset = requireDestination ("wetoffset");
    m.wetoffsetdivision = requireDestination ("wetoffsetdivision");

    for (int k = 0; k < numCorners; ++k)
        stretchIndices[(size_t) k] = requireDestination ("stretch" + num (k + 1));

    for (int l = 0; l < numLfos; ++l)
    {
        const auto p = "lfo" + num (l + 1);
        auto& ptr = lfoPointers[(size_t) l];
        ptr.rate = requireRawValue (p + "rate");
        ptr.depth = requireRawValue (p + "depth");
        ptr.sync = requireRawValue (p + "sync");
        ptr.division = requireRawValue (p + "division");
        ptr.shape = requireRawValue (p + "shape");
    }

    for (int l = 0; l < numLfos; ++l)
        for (int r = 0; r < numRoutes; ++r)
        {
            auto& route = routePointers[(size_t) l][(size_t) r];
            route.target = requireRawValue (makeRouteTargetID (l, r));
            route.amount = requireRawValue (makeRouteAmountID (l, r));
            route.bypass = requireRawValue (makeRouteBypassID (l, r));
        }

    for (int l = 0; l < numLfos; ++l)
    {
        const auto p = "lfo" + num (l + 1);
        auto& idx = lfoIndices[(size_t) l];
        idx.rate = requireDestination (p + "rate");
        idx.depth = requireDestination (p + "depth");
        idx.shape = requireDestination (p + "shape");
        idx.sync = requireDestination (p + "sync");
        idx.division = requireDestination (p + "division");
        idx.feel = requireDestination (p + "feel");

        // The clock gets copies of the cell pointers and the destination indices. The lanes are
        // the host indices of the rate and depth parameters; both parameters are known to be
        // non-null from the check above.
        LfoClockParameters clock;
        clock.rate = lfoPointers[(size_t) l].rate;
        clock.depth = lfoPointers[(size_t) l].depth;
        clock.sync = lfoPointers[(size_t) l].sync;
        clock.division = lfoPointers[(size_t) l].division;
        clock.feel = requireRawValue (p + "feel");
        clock.rateDestination = idx.rate;
        clock.depthDestination = idx.depth;
        clock.rateLane = destinations[(size_t) idx.rate].parameter->getParameterIndex();
        clock.depthLane = destinations[(size_t) idx.depth].parameter->getParameterIndex();
        for (int r = 0; r < numRoutes; ++r)
        {
            const auto& route = routePointers[(size_t) l][(size_t) r];
            clock.routes[(size_t) r] = { route.target, route.amount, route.bypass };
        }
        lfoClock.setParameters (l, clock);
    }

    for (int k = 0; k < numCorners; ++k)
    {
        const auto n = num (k + 1);
        auto& c = cornerTables[(size_t) k];
        c.harmonics = requireRawValue ("harmonics" + n);
        c.harmonicsIndex = requireDestination ("harmonics" + n);
        c.volume = requireRawValue ("volume" + n);
        c.volumeIndex = requireDestination ("volume" + n);
        c.highpassIndex = requireDestination ("highpass" + n);
        c.lowpassIndex = requireDestination ("lowpass" + n);
        c.panIndex = requireDestination ("pan" + n);
        c.freeze = requireRawValue ("freeze" + n);
        startValues[(size_t) k] = requireRawValue ("start" + n);
        endValues[(size_t) k] = requireRawValue ("end" + n);
        sampleSyncValues[(size_t) k] = requireRawValue ("samplesync" + n);
        sourceBpmValues[(size_t) k] = requireRawValue ("sourcebpm" + n);
    }

    for (int s = 0; s < numSteps; ++s)
    {
        stepValues[(size_t) s] = requireRawValue ("step" + num (s + 1));
        stepIndices[(size_t) s] = requireDestination ("step" + num (s + 1));
    }
}

// An eight-times oversampler is three half-band stages, each doubling the rate; a twice
// oversampler is one stage. Integer latency keeps the delay a whole number of samples.
void KestrimonProcessor::addOversamplingStages()
{
    using OS = StereoOversampler;
    auto configureEightTimes = [] (OS& os)
    {
        os.clearStages();
        os.setUsingIntegerLatency (true);
        os.addStage (OS::FilterType::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f);
        os.addStage (OS::FilterType::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
        os.addStage (OS::FilterType::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
    };
    auto configureTwice = [] (OS& os)
    {
        os.clearStages();
        os.setUsingIntegerLatency (true);
        os.addStage (OS::FilterType::filterHalfBandFIREquiripple, 0.04f, -110.0f, 0.04f, -110.0f);
    };

    configureEightTimes (inputOversampler);
    configureEightTimes (mixOversampler);
    configureTwice (wetOversampler);
    configureTwice (dryOversampler);
    // Each corner slot in both sets gets a new oversampler, which replaces any earlier one.
    for (auto* set : { &cornerOversamplersB, &cornerOversamplersA })
        for (auto& os : *set)
        {
            os = std::make_unique<OS>();
            configureEightTimes (*os);
        }
}

//==============================================================================
void KestrimonProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The recorder receives the buffer after processing, so it captures the output.
    processAudioBlock (buffer, false);
    videoRecorder.pushAudio (buffer, isNonRealtime());
}

void KestrimonProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypass runs through the same path with its flag set, so the recorder still receives a
    // buffer.
    processAudioBlock (buffer, true);
    videoRecorder.pushAudio (buffer, isNonRealtime());
}

bool KestrimonProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A missing main bus reads as the disabled set, which is not stereo.
    return layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

// Frozen corners, or evolve switched on with a mix above zero, ring forever. For example, freeze2
// at 1 gives infinity, and otherwise the tail is 75 seconds. The helper reads false for an unknown
// ID.
double KestrimonProcessor::getTailLengthSeconds() const
{
    auto above = [this] (const char* id, float threshold)
    {
        auto* cell = parameterValues.find (id);
        return cell != nullptr && loadCell (*cell) > threshold;
    };

    for (int k = 1; k <= numCorners; ++k)
        if (above (("freeze" + num (k)).toRawUTF8(), 0.5f))
            return std::numeric_limits<double>::infinity();

    if (above ("evolve", 0.5f) && above ("evolvemix", 0.0f))
        return std::numeric_limits<double>::infinity();

    return 75.0;
}

juce::AudioProcessorEditor* KestrimonProcessor::createEditor()
{
    // The host owns and deletes the returned editor.
    return new KestrimonEditor (*this);
}

//==============================================================================
void KestrimonProcessor::requestCornerSource (int corner, const juce::String& path)
{
    // Out-of-range corners are ignored.
    if (corner < 0 || corner >= numCorners)
        return;

    {
        const juce::ScopedLock sl (cornersLock);
        auto& source = corners[(size_t) corner];
        source.pendingPath = path;
        source.loadPending = true;
        source.statusText.clear();
        // The bump makes any build started from an older snapshot stale in isBuildStale.
        ++source.requestCounter;
    }
    // The builder is woken after the lock is released.
    wakeBuilderThread();
}

bool KestrimonProcessor::isBuildStale (const std::array<uint64_t, numCorners>& requestCounters,
                                       const std::array<float, numCorners>& startFractions,
                                       const std::array<float, numCorners>& endFractions) const
{
    // An exiting thread or a pending randomise also abandons the build.
    if (threadShouldExit() || randomiseMask.load() != 0)
        return true;

    // Exact float comparison on purpose: any move of a trim invalidates the build. A NaN on
    // either side compares unequal and so also counts as a change.
    const juce::ScopedLock sl (cornersLock);
    for (size_t k = 0; k < (size_t) numCorners; ++k)
    {
        // For example, a snapshot with start 0.25 is stale once the cell reads 0.3, and so is one
        // taken before a new request bumped the counter.
        if (corners[k].requestCounter != requestCounters[k])
            return true;
        if (! (loadCell (startValues[k]) == startFractions[k]) || ! (loadCell (endValues[k]) == endFractions[k]))
            return true;
    }
    return false;
}

void KestrimonProcessor::resetCornersToNoise()
{
    for (int i = 0; i < numCorners; ++i)
        makeFactoryNoiseSource (i, corners[(size_t) i]); // also bumps the request counter
}

CornerSource KestrimonProcessor::getCornerSource (int corner) const
{
    const juce::ScopedLock sl (cornersLock);
    // The index is clamped, so -1 reads corner 0; the source is returned by value under the lock.
    return corners[(size_t) juce::jlimit (0, numCorners - 1, corner)];
}

//==============================================================================
void KestrimonProcessor::parameterChanged (const juce::String&, float)
{
    // A moved trim makes the corner's impulse stale: let the builder look at it now.
    wakeBuilder();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host's entry point builds the processor with multithreaded rows.
    return new KestrimonProcessor (true);
}
