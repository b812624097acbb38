#pragma once

// How sound buffers are mixed into one output: each sample scaled by its buffer's gain (a
// fixed-point factor with 16 fraction bits, from the buffer's volume in hundredths of a
// decibel), the scaled samples of every buffer added in 32 bits, and the sum saturated to
// 16 bits. DirectSoundLite mixes its playing buffers this way, and the exporter mixes the
// talkers of a recording with the same steps so that a file sounds as the player does.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qrv {

inline constexpr int MixGainFractionBits = 16;
inline constexpr int64_t MixUnityGain = int64_t{1} << MixGainFractionBits;
inline constexpr int32_t MixSilentVolume = -10000; // hundredths of a decibel

// The gain of a volume from -10000 (silence: exactly 0) to 0 (unity): 10^(volume / 2000).
inline int64_t MixGain(int32_t volume)
{
    return volume <= MixSilentVolume ? 0
                                     : std::llround(std::pow(10.0, volume / 2000.0) * static_cast<double>(MixUnityGain));
}

// One sample's share of the sum.
inline int32_t ScaleSample(int32_t sample, int64_t gain)
{
    return static_cast<int32_t>((sample * gain) >> MixGainFractionBits);
}

// The sum as a 16-bit sample.
inline int16_t SaturateSample(int32_t sum)
{
    return static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
}

} // namespace qrv
