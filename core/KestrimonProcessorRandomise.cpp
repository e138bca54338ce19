/*
 * Randomises the sequencer steps, the per-corner sound settings and the LFO routing, always by
 * writing parameters through the host-visible gesture path rather than by setting internal state.
 * randomiseSoundsAndSettings is the broad entry: it may ask the builder for new samples, jitters
 * the unlocked corners, and only when every corner is targeted goes on to motion, steps and, if
 * enabled, randomiseModulation. randomiseModulation draws its destinations from
 * getRandomModulationCandidates, which the stored section mask filters, and it uses the stored
 * route count.
 */
#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"

//==============================================================================
// The dice: sequence, sounds and settings, modulation. Message thread. Each runs inside one
// edit scope, so one click is one undo step and one grouped host edit; every parameter write
// is its own gesture. New corner files are not chosen here: the builder's folder scan picks
// them for the corners marked in the random-sample mask.

namespace
{
using ParameterIds::num;

/** The framework's one process-wide generator; nothing seeds it. */
juce::Random& dice() { return juce::Random::getSystemRandom(); }

// Index u holds the lock of corner u, whose parameter ids count from one.
constexpr const char* lockIds[] = { "lock1", "lock2", "lock3", "lock4", "lock5", "lock6", "lock7", "lock8" };
} // namespace

// Stored for later dice: the enabled flag is read by randomiseSoundsAndSettings, and the route
// count and section mask by randomiseModulation and its candidate list.
void KestrimonProcessor::setRandomModulationSettings (bool enabled, int routes, int sections)
{
    randomModulationEnabled.store (enabled);
    randomModulationRoutes.store (routes);
    randomModulationSections.store (sections);
}

// The plain value goes through the parameter's own range before the normalised write, and an
// unknown id writes nothing.
void KestrimonProcessor::writePlainWithGesture (const juce::String& parameterId, float plainValue)
{
    if (auto* parameter = parameters.getParameter (parameterId))
        writeWithGesture (*parameter, parameter->convertTo0to1 (plainValue));
}

// A lock switch counts as on from 0.5 upward.
bool KestrimonProcessor::isCornerLocked (int corner) const noexcept
{
    return getRawParameter (lockIds[corner]) >= 0.5f;
}

void KestrimonProcessor::randomiseSequence()
{
    auto scope = beginEditScope ("Randomize sequence");
    if (! scope.isOpen())
        return;

    bool anyChanged = false;
    // Each step gets a value from 0 to 7. Example: if no earlier step changed and the last step
    // draws its current 7, it becomes (7 + 1) % 8 = 0.
    for (int n = 1; n <= numSteps; ++n)
    {
        const auto id = "step" + num (n);
        const int current = (int) getRawParameter (id.toRawUTF8());
        int value = dice().nextInt (8);
        // The last step makes sure the click is heard: at least one step moves.
        if (n == numSteps && ! anyChanged && value == current)
            value = (value + 1) % 8;
        writePlainWithGesture (id, (float) value);
        anyChanged = anyChanged || value != current;
    }
}

void KestrimonProcessor::randomiseSoundsAndSettings (int corner)
{
    auto scope = beginEditScope ("Randomize sounds and settings");
    if (! scope.isOpen())
        return;

    const float amount = getRawParameter ("randomamount");
    // A corner of -1 means all corners. Any other value outside the corner range, or an amount of
    // zero or less, returns before anything is written.
    if (corner < -1 || corner >= numCorners || amount <= 0.0f)
        return;

    auto isOn = [this] (const char* id) { return getRawParameter (id) > 0.5f; };

    // Jitter in normalised units, so skewed ranges move by the same share of their travel.
    auto jitter = [this, amount] (const juce::String& id)
    {
        if (auto* parameter = parameters.getParameter (id))
        {
            const float v = parameter->convertTo0to1 (getRawParameter (id.toRawUTF8()));
            const float r = dice().nextFloat();
            writeWithGesture (*parameter, juce::jlimit (0.0f, 1.0f, v + (2.0f * r - 1.0f) * amount * 0.5f));
        }
    };

    if (isOn ("randomsamples"))
    {
        // 0xff marks all eight corners; a single corner sets one bit, so corner 2 gives 4.
        auto samples = beginEditScope (corner < 0 ? "Randomize sounds" : "Randomize sound");
        requestRandomSamples (corner < 0 ? 0xff : 1 << corner); // wakes the builder
    }

    for (int u = 0; u < numCorners; ++u)
    {
        // When one corner is chosen, the others are skipped, and a locked corner is left alone in
        // every category, including its shape points.
        if ((corner >= 0 && u != corner) || isCornerLocked (u))
            continue;
        const auto n = num (u + 1);
        if (isOn ("randomstretch"))
            jitter ("stretch" + n);
        if (isOn ("randomharmonics"))
            jitter ("harmonics" + n);
        if (isOn ("randomvolume"))
            jitter ("volume" + n);
        if (isOn ("randomshaping"))
        {
            jitter ("highpass" + n);
            jitter ("lowpass" + n);
            auto points = getIRShape (u);
            // A corner with no shape gets three points at a quarter, a half and three quarters,
            // and these are jittered and stored like an existing shape.
            if (points.empty())
                points = { { 0.25f, 1.0f, 0.15f }, { 0.5f, 1.0f, 0.15f }, { 0.75f, 1.0f, 0.15f } };
            for (auto& p : points)
                p.gain = juce::jlimit (0.0f, 2.0f, p.gain + (2.0f * dice().nextFloat() - 1.0f) * amount);
            setIRShape (u, points);
        }
    }

    // Motion, steps and modulation belong to the whole set, so a single-corner roll ends here.
    if (corner != -1)
        return;

    if (isOn ("randommotion"))
        for (auto* id : { "x", "y", "z", "depth", "rate" })
            jitter (id);

    if (isOn ("randomsequence"))
        for (int n = 1; n <= numSteps; ++n)
            if (dice().nextFloat() < amount)
                writePlainWithGesture ("step" + num (n), (float) dice().nextInt (8));

    if (randomModulationEnabled.load())
        randomiseModulation(); // joins this scope's undo step
}

std::vector<juce::String> KestrimonProcessor::getRandomModulationCandidates() const
{
    // Bit 1 selects the global controls, 2 the unlocked corners' controls, 4 the vector motion, 8
    // the sequencer and 16 the LFO controls.
    const int sections = randomModulationSections.load();
    std::vector<juce::String> candidates;
    auto add = [&candidates] (std::initializer_list<juce::String> ids) { candidates.insert (candidates.end(), ids); };

    if ((sections & 1) != 0)
    {
        add ({ "decay", "stretch", "release", "harmonics", "mix" });
        // Only the offset control that the sync switch currently uses becomes a candidate.
        add ({ getRawParameter ("wetoffsetsync") > 0.5f ? "wetoffsetdivision" : "wetoffset" });
    }
    if ((sections & 2) != 0)
        for (int u = 0; u < numCorners; ++u)
            if (! isCornerLocked (u))
            {
                const auto n = num (u + 1);
                add ({ "stretch" + n, "harmonics" + n, "volume" + n, "highpass" + n, "lowpass" + n, "pan" + n });
            }
    if ((sections & 4) != 0)
        add ({ "x", "y", "z", "rate", "depth" });
    if ((sections & 8) != 0)
    {
        add ({ "seqsmooth", "seqswing", "seqhumanize", "seqrate" });
        for (int n = 1; n <= numSteps; ++n)
            add ({ "step" + num (n) });
    }
    if ((sections & 16) != 0)
        for (int l = 1; l <= numLfos; ++l)
        {
            const auto p = "lfo" + num (l);
            add ({ p + "depth", p + "division", p + "feel", p + "shape" });
        }
    return candidates;
}

bool KestrimonProcessor::randomiseModulation()
{
    auto scope = beginEditScope ("Randomize modulation");
    if (! scope.isOpen())
        return false;

    const auto candidates = getRandomModulationCandidates();
    if (candidates.empty())
        return false;

    const auto& allDestinations = getModulationDestinations();
    const float amount = getRawParameter ("randomamount");
    // At least one route and at most numRoutes are drawn per LFO.
    const int routes = juce::jlimit (1, numRoutes, randomModulationRoutes.load());

    for (int l = 0; l < numLfos; ++l)
    {
        // An LFO never modulates its own controls.
        const auto own = "lfo" + num (l + 1);
        std::vector<juce::String> filtered;
        for (const auto& id : candidates)
            if (! id.startsWith (own))
                filtered.push_back (id);
        if (filtered.empty())
            continue;

        writePlainWithGesture (own + "sync", 1.0f);
        writePlainWithGesture (own + "shape", (float) dice().nextInt (4)); // a built-in wave, never Custom
        // The division is drawn from 2 to 6, and the depth below from 0.3 to 1.0 times the amount.
        writePlainWithGesture (own + "division", (float) (2 + dice().nextInt (5)));
        writePlainWithGesture (own + "feel", 0.0f);
        writePlainWithGesture (own + "depth", (0.3f + 0.7f * dice().nextFloat()) * amount);

        // Every route slot is written, so routes past the drawn count are reset to target 0,
        // amount 1 and bypass off instead of keeping old routing.
        const int count = std::min (routes, (int) filtered.size());
        for (int j = 0; j < numRoutes; ++j)
        {
            float target = 0.0f, routeAmount = 1.0f;
            if (j < count)
            {
                const int pick = dice().nextInt ((int) filtered.size());
                target = (float) allDestinations.indexOf (filtered[(size_t) pick]);
                filtered.erase (filtered.begin() + pick); // never the same destination twice
                const float sign = dice().nextBool() ? 1.0f : -1.0f;
                // The magnitude lies between 0.4 and 1.0, with an even chance of either sign.
                routeAmount = (0.4f + 0.6f * dice().nextFloat()) * sign;
            }
            writePlainWithGesture (makeRouteTargetID (l, j), target);
            writePlainWithGesture (makeRouteAmountID (l, j), routeAmount);
            writePlainWithGesture (makeRouteBypassID (l, j), 0.0f);
        }
    }
    // True once a scope opened and candidates existed, even if each LFO was skipped because only
    // its own controls were candidates.
    return true;
}
