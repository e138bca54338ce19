// The shipped bundle through the two third-party VST3 conformance checkers, run as prebuilt
// tools from the folder beside the project (see its README): Steinberg's validator in its
// extensive mode, and pluginval at its highest strictness with two seeds. Any failed check
// fails the test; where the folder is absent the tests skip and say so.

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

namespace
{
juce::File toolsFolder() { return juce::File (KESTRIMON_TOOLS_DIR); }
juce::File shippedBundle() { return juce::File (KESTRIMON_SHIPPED_BUNDLE); }

struct ToolRun
{
    bool started = false;
    int exitCode = -1;
    juce::String output;
};

/** Runs a checker to its end (the hang guard is far beyond any real run). */
ToolRun runTool (const juce::StringArray& command)
{
    ToolRun run;
    juce::ChildProcess process;
    run.started = process.start (command);
    if (! run.started)
        return run;
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (3 * 3600 * 1000))
        run.exitCode = (int) process.getExitCode();
    return run;
}

/** The lines that name a failure, or the log's end when none does. */
juce::String failureExcerpt (const juce::String& output, const juce::StringArray& markers)
{
    juce::StringArray lines;
    lines.addLines (output);
    juce::StringArray failing;
    for (int i = 0; i < lines.size(); ++i)
        for (const auto& marker : markers)
            if (lines[i].containsIgnoreCase (marker))
            {
                for (int k = juce::jmax (0, i - 6); k <= i; ++k)
                    failing.add (lines[k]);
                failing.add ("...");
                break;
            }
    if (failing.isEmpty())
        for (int i = juce::jmax (0, lines.size() - 40); i < lines.size(); ++i)
            failing.add (lines[i]);
    return failing.joinIntoString ("\n");
}

/** The checker's file, or a skip when the tools folder is not there. */
#define KESTRIMON_REQUIRE_TOOL(variable, name)                                                        \
    if (! toolsFolder().isDirectory())                                                                \
        GTEST_SKIP() << "no conformance checkers: " << toolsFolder().getFullPathName()                \
                     << " is absent (configure with -DKESTRIMON_TOOLS_DIR=<folder> to run them)";     \
    const auto variable = toolsFolder().getChildFile (name);                                          \
    ASSERT_TRUE (variable.existsAsFile()) << variable.getFullPathName() << " is missing from the tools folder"
} // namespace

TEST (Conformance, Vst3ValidatorExtensivePassesEveryTest)
{
    KESTRIMON_REQUIRE_TOOL (validator, "vst3-validator");
    ASSERT_TRUE (shippedBundle().isDirectory()) << shippedBundle().getFullPathName();

    const auto run = runTool ({ validator.getFullPathName(), "-e", shippedBundle().getFullPathName() });
    ASSERT_TRUE (run.started) << "could not start " << validator.getFullPathName();

    // Exit 0 is every test passed; a crash leaves no result line.
    const auto result = run.output.fromLastOccurrenceOf ("Result:", true, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_EQ (run.exitCode, 0) << result << "\n" << failureExcerpt (run.output, { "Failed]", "ERROR" });
    EXPECT_TRUE (result.contains (" 0 tests failed")) << (result.isEmpty() ? "no result line: it crashed" : result);
}

class Pluginval : public ::testing::TestWithParam<int> {};

TEST_P (Pluginval, Strictness10PassesEveryCheck)
{
    KESTRIMON_REQUIRE_TOOL (pluginval, "pluginval");
    ASSERT_TRUE (shippedBundle().isDirectory()) << shippedBundle().getFullPathName();

    // pluginval's per-check timeout is only a hang guard: an hour, since one check prepares the
    // plug-in many times and takes minutes on a machine whose cores are all busy.
    const auto run = runTool ({ pluginval.getFullPathName(), "--strictness-level", "10", "--validate-in-process",
                                "--skip-gui-tests", "--timeout-ms", "3600000", "--random-seed", juce::String (GetParam()),
                                "--validate", shippedBundle().getFullPathName() });
    ASSERT_TRUE (run.started) << "could not start " << pluginval.getFullPathName();

    EXPECT_EQ (run.exitCode, 0) << failureExcerpt (run.output, { "FAILED", "!!! Test" });
    EXPECT_TRUE (run.output.contains ("SUCCESS")) << failureExcerpt (run.output, { "FAILED", "!!! Test" });
    // The seed makes a failing run replayable: pluginval must have taken ours, not drawn one.
    const auto seed = run.output.fromFirstOccurrenceOf ("Random seed: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_EQ (seed.trim(), "0x" + juce::String::toHexString (GetParam()));
}

INSTANTIATE_TEST_SUITE_P (Conformance, Pluginval, ::testing::Values (1, 2),
                          [] (const ::testing::TestParamInfo<int>& info) { return "Seed" + std::to_string (info.param); });
