#pragma once

#include "evolve/EvolveBuffer.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/*  The binary container shared by presets (".ktpreset"), sounds (".ktsound"), Evolve buffers
    and the Freeze captures saved beside presets (".Freeze.ktevolve"): the image of one
    EvolveBuffer closed by a CRC-32.

    Layout (little-endian; a bool is one byte, read as true when not 0):
      "KTEBUF0", a version digit "1".."6", the body, uint32 CRC-32 (zlib's) of every byte
      before it. Body: fishCount int32 (versions 3+; else 64), sampleRate double, tempo double,
      generation int32, N settings floats (N = 15, 16, 18, 18, 19, 20 for versions 1..6),
      stateLength int32 and that many bytes of the state tree's binary form, hasAudio bool,
      then when hasAudio one record per fish (captured bool from version 4, seed uint32 from
      version 2, locked bool, phase double, position 3 floats, dna 11 floats, loop length
      int32, 16 channels of that many floats), then from version 6 hasHeldSpectrum bool and,
      when set, frameSize int32 (2048) and 8,200 bins of 7 floats.

    Threads: the calling thread (the builder thread's file jobs in practice); no shared state.
    Every call allocates (the whole file image is held in memory) and blocks on file I/O. */

namespace presetcontainer
{
constexpr juce::int64 minFileSize = 96;
constexpr juce::int64 maxFileSize = 838860800;         // 800 MiB
constexpr int32_t maxStateLength = 262144000;
constexpr int writtenVersion = 6;
constexpr int heldFrameSize = 2048;
}

/** The CRC-32 of zlib and PNG (reflected, polynomial 0xEDB88320, initial value and final
    complement 0xFFFFFFFF). */
uint32_t containerCrc32 (const void* data, size_t size) noexcept;

/** Reads a container file whole and parses it for an engine running at hostRate (the returned
    buffer is made for that rate: loop audio resampled with a 128-tap windowed sinc, the held
    spectrum moved onto the host rate's bins). The buffer is marked for loading into the engine.
    Null on failure, with error set to the sentence of the first check that failed; nothing
    outside the call changes. */
EvolveBufferPtr readPresetContainer (const juce::File& file, double hostRate, juce::String& error);

/** The same for a file image already in memory. Every length, count and offset is checked
    against the bytes that remain before it is used. */
EvolveBufferPtr readPresetContainerImage (const void* data, size_t size, double hostRate, juce::String& error);

/** The version-6 image of a buffer, CRC included. */
juce::MemoryBlock writePresetContainerImage (const EvolveBuffer& buffer);

/** Writes the buffer's version-6 image through a temporary file in the target's folder that is
    synced and then renamed over the target, so the target keeps its old content on every
    failure. False with "Could not write buffer file", the stream's own error text, or "Could
    not replace buffer file". */
bool writePresetContainer (const EvolveBuffer& buffer, const juce::File& file, juce::String& error);

/** Saves a preset and its Freeze capture as a pair: the capture (with its audio, without the
    preset state) to captureFile and the preset (the capture's preset state, settings, tempo and
    generation, no audio) to presetFile. The capture is written to a temporary file first; the
    old preset is backed up before it is replaced; when the capture cannot then be moved into
    place the preset is restored from the backup (or removed when there was none). The preset
    state is back in `capture` when the call returns, whatever happened. False with the
    writer's message, "Could not back up the current preset.", "Could not replace the Freeze
    capture. Check the folder permissions." or "Could not restore the preset after its Freeze
    capture failed to save." */
bool saveFreezeCapture (EvolveBuffer& capture, const juce::File& presetFile, const juce::File& captureFile,
                        juce::String& error);

/** True when the file has the extension ".ktpreset" or ".ktsound" (any case), exists as a
    file, and both it and its folder may be written: write access is granted and the item is
    not read-only (some write permission bit is set, which also holds for the superuser). */
bool isWritablePresetFile (const juce::File& file);
