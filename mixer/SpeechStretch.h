#pragma once

// TSpeechStretch: a channel's sound played faster or slower at its own pitch, for the
// playback speed (AudioMessages.h, CXCommandSpeed). libsonic does the work: made for
// speech, it finds the voice's pitch period and drops or repeats whole periods, so a voice
// keeps its pitch and timbre (bench/StretchBench.cpp compares it with the other libraries).
//
// 16-bit samples in, interleaved; at speed s about 1 / s as many come out. Between calls it
// holds back at most two pitch periods of the lowest pitch it looks for (about 30 ms of
// input). At UnitySpeed it hands on whatever it holds and what it is given, unchanged, and
// holds nothing back afterwards.
//
// Not thread-safe: one thread at a time (the mixer's main thread).

#include <cstddef>
#include <cstdint>
#include <vector>

struct sonicStreamStruct;

namespace qrv {

class TSpeechStretch {
public:
    // Throws std::bad_alloc when the library cannot set up.
    TSpeechStretch(int sampleRate, int channels);
    ~TSpeechStretch();
    TSpeechStretch(const TSpeechStretch&) = delete;
    TSpeechStretch& operator=(const TSpeechStretch&) = delete;

    // In hundredths (100: as recorded); takes effect with the next Process.
    void SetSpeed(uint32_t percent);
    uint32_t Speed() const { return m_speed; }
    // Stretches `frames` frames at `samples` and appends what comes out to `out`.
    void Process(const int16_t* samples, size_t frames, std::vector<int16_t>& out);

private:
    sonicStreamStruct* m_stream;
    int m_channels;
    uint32_t m_speed = 100;
};

} // namespace qrv
