#include "core/LFOShape.h"

#include "core/BandLimitedLevels.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int cycleLength = LfoBandLimitedSet::cycleLength;
    constexpr int numLevels = LfoBandLimitedSet::numLevels;

    // The computed waves at a position b in 0..1; every type other than 0..2 is the square.
    double builtInWave (int type, double b) noexcept
    {
        switch (type)
        {
            case 0:  return std::sin (juce::MathConstants<double>::twoPi * b);
            case 1:  return 1.0 - 4.0 * std::abs (b - 0.5);
            case 2:  return 2.0 * b - 1.0;
            default: return b < 0.5 ? 1.0 : -1.0;
        }
    }

    float clampUnit (float v) noexcept { return std::clamp (v, -1.0f, 1.0f); }

    std::vector<LfoNode> fixedPoints (int type)
    {
        switch (type)
        {
            case 0:  return { { 0.0f, 0.0f, -0.1f }, { 0.25f, 1.0f, 0.1f }, { 0.5f, 0.0f, -0.1f },
                              { 0.75f, -1.0f, 0.1f }, { 1.0f, 0.0f, 0.0f } };
            case 1:  return { { 0.0f, -1.0f, 0.0f }, { 0.5f, 1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } };
            case 2:  return { { 0.0f, -1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } };
            default: return { { 0.0f, 1.0f, 0.0f }, { 0.498f, 1.0f, 0.0f }, { 0.502f, -1.0f, 0.0f },
                              { 0.998f, -1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } };
        }
    }

    void closeLevels (LfoBandLimitedSet& set) noexcept
    {
        for (int k = 0; k < numLevels; ++k)
            set.level (k)[cycleLength] = set.level (k)[0];
    }

    // Keeps harmonics up to c = 2^k with a linear taper (a Fejer-like window that avoids Gibbs
    // overshoot) and normalises every level to peak magnitude 1.
    void buildByTransform (const std::vector<float>& base, LfoBandLimitedSet& set)
    {
        juce::dsp::FFT fft (11);
        std::vector<float> spectrum ((size_t) (2 * cycleLength), 0.0f);
        std::copy (base.begin(), base.end(), spectrum.begin());
        fft.performRealOnlyForwardTransform (spectrum.data(), true);

        std::vector<float> work ((size_t) (2 * cycleLength));

        for (int k = 0; k < numLevels; ++k)
        {
            const int c = 1 << k;
            std::fill (work.begin(), work.end(), 0.0f);
            work[0] = spectrum[0];
            work[1] = spectrum[1];

            for (int n = 1; n <= c && n <= cycleLength / 2; ++n)
            {
                const float g = 1.0f - (float) n / (float) (c + 1);
                work[(size_t) (2 * n)]     = spectrum[(size_t) (2 * n)] * g;
                work[(size_t) (2 * n + 1)] = spectrum[(size_t) (2 * n + 1)] * g;
            }

            fft.performRealOnlyInverseTransform (work.data());

            float peak = 0.0f;
            for (int i = 0; i < cycleLength; ++i)
                peak = std::max (peak, std::abs (work[(size_t) i]));

            const float p = std::max (0.000001f, peak);
            float* level = set.level (k);

            for (int i = 0; i < cycleLength; ++i)
                level[i] = work[(size_t) i] / p;
        }
    }

    // Two running means of w samples, one looking ahead and one looking back, so the pair is a
    // symmetric triangle that smooths without shifting the wave. Sums run in double so that
    // 2,048 add-and-subtract steps do not drift.
    void buildBySmoothing (const std::vector<float>& base, LfoBandLimitedSet& set)
    {
        std::vector<float> ahead ((size_t) cycleLength);
        const auto wrap = [] (int i) { return ((i % cycleLength) + cycleLength) % cycleLength; };

        for (int k = 0; k < numLevels; ++k)
        {
            const int w = std::clamp (cycleLength >> k, 2, 1024);
            const double scale = 1.0 / (double) w;

            double sum = 0.0;
            for (int j = 0; j < w; ++j)
                sum += (double) base[(size_t) j];

            for (int i = 0; i < cycleLength; ++i)
            {
                ahead[(size_t) i] = (float) (sum * scale);
                sum += (double) base[(size_t) wrap (i + w)] - (double) base[(size_t) i];
            }

            sum = 0.0;
            for (int j = 0; j < w; ++j)
                sum += (double) ahead[(size_t) wrap (-j)];

            float* level = set.level (k);

            for (int i = 0; i < cycleLength; ++i)
            {
                level[i] = (float) (sum * scale);
                sum += (double) ahead[(size_t) wrap (i + 1)] - (double) ahead[(size_t) wrap (i + 1 - w)];
            }
        }
    }

    float readLevel (const float* level, int j, float t) noexcept
    {
        return level[j] + (level[j + 1] - level[j]) * t;
    }
}

//==============================================================================
float shapeCurvature (float t, float bend)
{
    if (bend >= 0.0f)
        return std::pow (t, 8.0f * bend + 1.0f);

    return 1.0f - std::pow (1.0f - t, 1.0f - 8.0f * bend);
}

float evaluateShapeCurve (const std::vector<LfoNode>& points, double x)
{
    if (points.size() < 2)
        return 0.0f;

    const double cx = std::clamp (x, 0.0, 1.0);

    size_t i = 1;
    while (i < points.size() && ! ((double) points[i].x > cx))
        ++i;

    if (i == points.size())
        return points.back().y;

    const auto& a = points[i - 1];
    const auto& b = points[i];
    const double span = (double) b.x - (double) a.x;
    // span > 0 here: b.x > cx >= a.x.
    const float t = (float) std::clamp ((cx - (double) a.x) / span, 0.0, 1.0);
    const float s = shapeCurvature (t, a.bend);
    return a.y + (b.y - a.y) * s;
}

std::unique_ptr<LfoBandLimitedSet> buildBandLimitedSet (const float* table,
                                                        int type,
                                                        const std::vector<LfoNode>& points)
{
    std::vector<float> base ((size_t) cycleLength);

    for (int i = 0; i < cycleLength; ++i)
    {
        const double b = (double) i / (double) cycleLength;

        if (type >= 0 && type <= 3)
        {
            base[(size_t) i] = (float) builtInWave (type, b);
        }
        else if (! points.empty())
        {
            base[(size_t) i] = evaluateShapeCurve (points, b);
        }
        else
        {
            const double e = 64.0 * b;
            const int j = (int) std::floor (e);
            const float frac = (float) (e - (double) j);
            const float a = table[j];
            base[(size_t) i] = a + (table[(j + 1) % LFOShape::tableSize] - a) * frac;
        }
    }

    auto set = std::make_unique<LfoBandLimitedSet>();

    if (type >= 0 && type <= 2)
        buildByTransform (base, *set);
    else
        buildBySmoothing (base, *set);

    closeLevels (*set);
    return set;
}

float readBandLimitedSet (const LfoBandLimitedSet& set, double phase, double rate) noexcept
{
    double frac = phase - std::floor (phase);
    if (! (frac >= 0.0 && frac < 1.0))   // NaN phase, or a rounding of -tiny up to 1
        frac = 0.0;

    const auto choice = chooseBandLimitedLevels (rate);

    const double q = frac * (double) cycleLength;
    const int j = std::min ((int) q, cycleLength - 1);
    const float t = (float) (q - (double) j);

    const float u = readLevel (set.level (choice.lower), j, t);
    const float v = readLevel (set.level (choice.upper), j, t);
    return u + (v - u) * (float) choice.upperWeight;
}

//==============================================================================
LFOShape::LFOShape()
{
    for (int i = 0; i < tableSize; ++i)
        table[(size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * (double) i / (double) tableSize);

    currentSet = buildBandLimitedSet (table.data(), 0, {}).release();
}

LFOShape::~LFOShape()
{
    delete currentSet;
    delete previousSet;
    delete publishedSet.exchange (nullptr, std::memory_order_acquire);
    delete retiredSet.exchange (nullptr, std::memory_order_acquire);
}

std::vector<LfoNode> LFOShape::getEditablePoints (int type) const
{
    if (type == 4)
    {
        const juce::ScopedLock sl (lock);
        if (! points.empty())
            return points;
    }

    if (type >= 0 && type <= 3)
        return fixedPoints (type);

    std::array<float, tableSize> values {};
    fillTable (type, values.data());

    std::vector<LfoNode> result;
    result.reserve ((size_t) tableSize + 1);

    for (int i = 0; i <= tableSize; ++i)
        result.push_back ({ (float) i / (float) tableSize, values[(size_t) (i % tableSize)], 0.0f });

    return result;
}

std::vector<LfoNode> LFOShape::getCustomPoints() const
{
    const juce::ScopedLock sl (lock);
    return points;
}

void LFOShape::setCustomPoints (const std::vector<LfoNode>& newPoints)
{
    std::vector<LfoNode> valid;
    valid.reserve (newPoints.size());

    for (const auto& p : newPoints)
    {
        if (! (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.bend)))
            continue;

        valid.push_back ({ std::clamp (p.x, 0.0f, 1.0f), clampUnit (p.y), clampUnit (p.bend) });
    }

    if (valid.size() < 2 || valid.size() > (size_t) maxCustomPoints)
        return;

    std::stable_sort (valid.begin(), valid.end(), [] (const LfoNode& a, const LfoNode& b) { return a.x < b.x; });
    valid.front().x = 0.0f;
    valid.back().x = 1.0f;

    std::array<float, tableSize> newTable {};
    for (int i = 0; i < tableSize; ++i)
        newTable[(size_t) i] = evaluateShapeCurve (valid, (double) i / (double) tableSize);

    const juce::ScopedLock sl (lock);
    points = std::move (valid);
    table = newTable;
    version.fetch_add (1, std::memory_order_acq_rel);
}

void LFOShape::fillTable (int type, float* out) const
{
    if (type == 4)
    {
        const juce::ScopedLock sl (lock);
        std::copy (table.begin(), table.end(), out);
        return;
    }

    for (int i = 0; i < tableSize; ++i)
        out[i] = (float) builtInWave (type, (double) i / (double) tableSize);
}

void LFOShape::setTableValues (const float* values)
{
    std::array<float, tableSize> newTable {};
    for (int i = 0; i < tableSize; ++i)
        newTable[(size_t) i] = std::isfinite (values[i]) ? clampUnit (values[i]) : 0.0f;

    const juce::ScopedLock sl (lock);
    // Every state read sets the tables it carries: the same table again (a host restoring one
    // state over and over) keeps the version, so the band-limited set is not built again.
    if (points.empty() && newTable == table)
        return;
    points.clear();
    table = newTable;
    version.fetch_add (1, std::memory_order_acq_rel);
}

//==============================================================================
void LFOShape::refreshBandLimited (int type)
{
    // Acquire: the audio thread's last reads of the set happen before its release store.
    delete retiredSet.exchange (nullptr, std::memory_order_acquire);

    // Read before copying: a change landing in between leaves the version newer than the one
    // recorded below, so the next refresh builds again.
    const auto versionNow = version.load (std::memory_order_acquire);
    if (type == builtType && versionNow == builtVersion)
        return;

    std::vector<LfoNode> pointsCopy;
    std::array<float, tableSize> tableCopy {};
    {
        const juce::ScopedLock sl (lock);
        pointsCopy = points;
    }
    fillTable (type, tableCopy.data());

    auto fresh = buildBandLimitedSet (tableCopy.data(), type, pointsCopy);

    // Release: the set's contents are visible to the audio thread that takes it. Acquire: a
    // displaced set was never taken, but its ownership comes back through this exchange.
    delete publishedSet.exchange (fresh.release(), std::memory_order_acq_rel);

    builtType = type;
    builtVersion = versionNow;
}

float LFOShape::readBandLimited (double phase, double rate) noexcept
{
    // Take a new set only when no fade runs and the last faded-out set has been collected, so
    // at most one set is ever parked in the retired slot.
    if (previousSet == nullptr && retiredSet.load (std::memory_order_relaxed) == nullptr)
    {
        // Acquire pairs with the builder's release: the set's contents are complete.
        if (auto* incoming = publishedSet.exchange (nullptr, std::memory_order_acquire))
        {
            previousSet = currentSet;
            currentSet = incoming;
            crossfadePosition = 0.0f;
        }
    }

    const float y = readBandLimitedSet (*currentSet, phase, rate);

    if (previousSet == nullptr)
        return y;

    const float z = readBandLimitedSet (*previousSet, phase, rate);
    const float result = z + (y - z) * crossfadePosition;

    crossfadePosition = std::min (crossfadePosition + crossfadeStep, 1.0f);

    if (crossfadePosition >= 1.0f)
    {
        // Release: our reads of the old set happen before the builder frees it.
        retiredSet.store (previousSet, std::memory_order_release);
        previousSet = nullptr;
    }

    return result;
}

void LFOShape::setCrossfadeRate (double readsPerSecond) noexcept
{
    if (std::isfinite (readsPerSecond) && readsPerSecond > 0.0)
        crossfadeStep = (float) (1.0 / (0.05 * readsPerSecond));
    else
        crossfadeStep = 1.0f;
}
