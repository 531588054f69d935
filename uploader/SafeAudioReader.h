#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Opens an audio file for the audition and the waveform without trusting the sizes the file declares.

    JUCE's WAV and AIFF parsers walk a file's chunks by the lengths written in them: a chunk cut short by a
    broken download sends them round forever at the end of the file, and a chunk that claims gigabytes is
    allocated before it is read. Before a parser sees a file, its chunks are walked here by the same rules,
    each length checked against the file's real size: the parser only ever sees the part of the file that
    holds whole chunks, and a file whose audio does not lie in that part is not read at all. A reader's
    length is then checked against the bytes the file really has, so the waveform never allocates for
    samples that are not there: cut to what the file holds (plain samples), or refused (compressed audio
    whose stated length no real stream of that size could have).

    Parsing takes time: call it on a worker, never on the message thread.
*/
class SafeAudioReader
{
public:
    /** A reader of the file, or none when no format reads it or it cannot be read safely. */
    static std::unique_ptr<juce::AudioFormatReader> open(juce::AudioFormatManager& formats, const juce::File& file);
};
