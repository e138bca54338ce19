#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/*  The presets of one bank folder: every ".ktpreset" and ".ktsound" file below it, with the
    description and category each one shows in the sound library.

    The walk lists regular files only: entries whose names begin with "." (and everything
    below such folders) are skipped, symbolic links are neither listed nor followed (so a link
    loop cannot trap the walk), and FIFOs, sockets and devices with a preset's name are left
    alone, since opening one could block. Entries sort by relative path in natural order (runs
    of digits by value, "x2" before "x10") without regard to case ("a" before "B"); names that
    differ only in case are two presets, both listed ("Hall" before "hall").

    Each description file and each factory-bank.json is read at most once per scan, through the
    guarded JSON reader; one that is missing, too large or malformed gives its presets no
    description or category, and they are still listed. Their keys name files and compare
    exactly.

    Threads: the panel's scan thread (low priority), or any thread in the tests and the
    benchmark. No shared state; the cancel test is polled before every file and every folder.
    Allocates and blocks on directory reads. */

struct PresetBankEntry
{
    juce::String file;               // full path
    juce::String name;               // file name without extension
    juce::String relativePath;       // below the scanned folder, '/' separated
    juce::String description;        // user's or factory description, else the bank's, else empty
    juce::String category;           // from factory-bank.json, else empty
    juce::String factoryDescription; // from factory-bank.json, else empty

    /** True for an empty query, or when relativePath, description or category contains it,
        ignoring case. The caller trims the query. */
    bool matchesSearch (const juce::String& query) const;
};

struct PresetBankScanResult
{
    std::vector<PresetBankEntry> entries;
    bool folderExists = false;
};

/** Natural order of two relative paths, ignoring case: negative, zero or positive. Digit runs
    compare by value (then fewer leading zeros first); other characters by their lower-case
    code point. Equal texts apart from case compare as 0. */
int compareNaturally (const juce::String& a, const juce::String& b) noexcept;

/** Walks `folder` (see above). A cancel test that answers true before the walk or before any
    file makes the result empty with folderExists false. factoryRoot: the factory presets
    folder (default: getFactoryPresetsFolder()); presets below it take their descriptions from
    the settings file FactoryPresetDescriptions.json, keyed by their path below it. */
PresetBankScanResult scanPresetFolder (const juce::File& folder, const std::function<bool()>& shouldCancel,
                                       std::optional<juce::File> factoryRoot = std::nullopt);
