/*
 * Wraps one libsonic stream for TSpeechStretch. The constructor makes the stream, SetSpeed passes
 * only changed speeds on as a factor, and Process feeds samples in pieces and drains every sample
 * the stream has ready into the caller's vector.
 */
#include "SpeechStretch.h"

#include <sonic.h>

#include <algorithm>
#include <new>

namespace qrv {

TSpeechStretch::TSpeechStretch(int sampleRate, int channels)
    : m_stream(sonicCreateStream(sampleRate, channels)), m_channels(channels)
{
    if (m_stream == nullptr)
        throw std::bad_alloc();
}

TSpeechStretch::~TSpeechStretch()
{
    sonicDestroyStream(m_stream);
}

void TSpeechStretch::SetSpeed(uint32_t percent)
{
    if (percent == m_speed)
        return;
    m_speed = percent;
    // Hundredths become a factor: 150 gives 1.5, so about two thirds as many frames come out.
    sonicSetSpeed(m_stream, static_cast<float>(percent) / 100.0f);
}

void TSpeechStretch::Process(const int16_t* samples, size_t frames, std::vector<int16_t>& out)
{
    // The library takes counts as int: hand the sound on in pieces it can count.
    constexpr size_t Piece = 1 << 16;
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(Piece, frames - done);
        if (!sonicWriteShortToStream(m_stream, const_cast<short*>(samples + done * m_channels), static_cast<int>(n)))
            throw std::bad_alloc();
        done += n;
        for (int available = sonicSamplesAvailable(m_stream); available > 0; available = sonicSamplesAvailable(m_stream)) {
            const size_t at = out.size();
            // The output grows by the count available, then is cut back to what was read, so a
            // short or failed read leaves no stale samples behind.
            out.resize(at + static_cast<size_t>(available) * m_channels);
            const int read = sonicReadShortFromStream(m_stream, out.data() + at, available);
            out.resize(at + static_cast<size_t>(std::max(read, 0)) * m_channels);
            if (read <= 0)
                break;
        }
    }
}

} // namespace qrv
