// What a user's bundle is, seen from outside: the symbols its library exports, and a host's
// process call that neither allocates nor frees anything.

#include "host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace shipped_bundle_test
{

using kestrimon::test::Vst3TestHost;

namespace
{
juce::File shippedBundle() { return juce::File (KESTRIMON_SHIPPED_BUNDLE); }
juce::File testBundle()    { return juce::File (KESTRIMON_BUILT_BUNDLE); }

juce::File moduleLibrary (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents/x86_64-linux/Kestrimon.so");
}

/** The names `nm -D --defined-only` lists for a library; `ok` false when nm failed. */
std::set<std::string> definedDynamicSymbols (const juce::File& library, bool& ok)
{
    juce::ChildProcess nm;
    ok = nm.start (juce::StringArray { "nm", "-D", "--defined-only", library.getFullPathName() });
    const auto listing = ok ? nm.readAllProcessOutput() : juce::String();
    ok = ok && nm.waitForProcessToFinish (60000) && nm.getExitCode() == 0;

    std::set<std::string> names;
    for (const auto& line : juce::StringArray::fromLines (listing))
    {
        const auto fields = juce::StringArray::fromTokens (line, true);
        if (fields.size() >= 2)
            names.insert (fields[fields.size() - 1].toStdString());
    }
    return names;
}
} // namespace

// A user's host binds only the VST3 module entry points; everything else, the standard
// library's template instantiations included, stays inside the library. The linker's own
// section markers are always there.
TEST (ShippedBundle, ExportsOnlyTheModuleEntryPoints)
{
    const std::set<std::string> entryPoints { "GetPluginFactory", "ModuleEntry", "ModuleExit" };
    const std::set<std::string> linkerMarkers { "_init", "_fini", "_edata", "_end", "__bss_start" };

    struct Case { const char* name; juce::File bundle; std::set<std::string> required; };
    auto withHooks = entryPoints;
    withHooks.insert ("kestrimonHostTestHooks");
    const Case cases[] = {
        { "shipped bundle", shippedBundle(), entryPoints },
        { "test bundle",    testBundle(),    withHooks },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto library = moduleLibrary (c.bundle);
        ASSERT_TRUE (library.existsAsFile()) << library.getFullPathName();

        bool ok = false;
        const auto exported = definedDynamicSymbols (library, ok);
        ASSERT_TRUE (ok) << "nm failed on " << library.getFullPathName();

        for (const auto& name : c.required)
            EXPECT_EQ (exported.count (name), 1u) << name << " is not exported";
        for (const auto& name : exported)
            EXPECT_TRUE (c.required.count (name) != 0 || linkerMarkers.count (name) != 0) << "exports " << name;
    }
}

// The host's process call, from its entry to its return, on the calling thread: no
// allocation, no free and no lock but the framework's own in any of 1,000 blocks at
// 48 kHz / 256 while several parameters move with points inside each block (the test host's
// own work and the output queues it makes ahead are outside the count).
TEST (ShippedBundle, ProcessCallsNeitherAllocateNorFree)
{
    if (! kestrimon::test::realtimeInterposerAvailable)
        GTEST_SKIP() << "the sanitizer owns the allocation functions in this build";

    Vst3TestHost host { shippedBundle() };
    ASSERT_TRUE (host.isLoaded()) << host.getError();
    ASSERT_TRUE (host.prepare (48000.0, 256));

    struct Moving { const char* id; double centre, depth, cycleBlocks; };
    const Moving moving[] = {
        { "x", 0.5, 0.45, 37.0 }, { "y", 0.5, 0.4, 53.0 }, { "z", 0.3, 0.25, 71.0 },
        { "mix", 0.6, 0.3, 29.0 }, { "decay", 0.5, 0.3, 97.0 }, { "output", 0.5, 0.2, 43.0 },
    };
    std::vector<std::pair<unsigned int, const Moving*>> ids;
    for (const auto& m : moving)
        ids.emplace_back (host.parameterId (m.id), &m);

    host.countProcessCalls();
    constexpr int blocks = 1000;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<Vst3TestHost::Queue> queues;
        for (const auto& [id, m] : ids)
        {
            // Three points per block: its start, its middle and its end.
            std::vector<Vst3TestHost::Point> points;
            for (int offset : { 0, 128, 255 })
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * (b + offset / 256.0) / m->cycleBlocks;
                points.push_back ({ offset, m->centre + m->depth * std::sin (phase) });
            }
            queues.emplace_back (id, std::move (points));
        }
        ASSERT_TRUE (host.process (256, queues, true)) << "block " << b;
    }

    const auto made = host.processCallViolations();
    if (made.allocations != 0 || made.frees != 0 || made.locks != blocks)
        kestrimon::test::printRealtimeViolationSites();
    EXPECT_EQ (made.allocations, 0) << "allocations inside " << blocks << " process calls";
    EXPECT_EQ (made.frees, 0) << "frees inside " << blocks << " process calls";
    // The one lock per call is the framework's callback lock, which the wrapper takes around
    // the plug-in's block and nothing else takes while it plays; the moving parameters take
    // none (their listeners hear of the changes on the message thread).
    EXPECT_EQ (made.locks, blocks) << "locks inside " << blocks << " process calls";
}

} // namespace shipped_bundle_test
