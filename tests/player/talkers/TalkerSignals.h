#pragma once

// Synthetic sound for the talker tests: voiced bursts (a 140 Hz harmonic series with soft
// 5 ms edges), white noise, clicks and digital silence at chosen levels, 16 kHz mono.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace qrv::test {

inline constexpr int TalkerRate = 16000;

enum class TPiece { Silence, Voice, Noise, VoiceOverNoise };

struct TSoundPiece {
    TPiece Kind;
    uint32_t Ms;
    double Db = -20;        // level of the voice or the noise (RMS, dBFS)
    double NoiseDb = -100;  // VoiceOverNoise: the noise under the voice
    double Drive = 1;       // >1 overdrives the voice into clipping
};

inline std::vector<int16_t> MakeSound(const std::vector<TSoundPiece>& pieces, uint32_t seed = 7)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<int16_t> out;
    for (const TSoundPiece& p : pieces) {
        const int n = static_cast<int>(p.Ms) * TalkerRate / 1000;
        const int edge = TalkerRate / 200;
        for (int i = 0; i < n; ++i) {
            double v = 0;
            const double noiseDb = p.Kind == TPiece::Noise ? p.Db : p.NoiseDb;
            if (p.Kind == TPiece::Noise || p.Kind == TPiece::VoiceOverNoise)
                v += gauss(random) * 32768 * std::pow(10, noiseDb / 20);
            if (p.Kind == TPiece::Voice || p.Kind == TPiece::VoiceOverNoise) {
                const double t = static_cast<double>(i) / TalkerRate;
                double voiced = 0;
                for (int k = 1; k <= 8; ++k)
                    voiced += std::sin(2 * std::numbers::pi * 140 * k * t) / k;
                // The series' RMS is 0.874; scaled to the piece's level.
                const double envelope = std::min({1.0, static_cast<double>(i) / edge, static_cast<double>(n - i) / edge});
                v += envelope * voiced / 0.874 * 32768 * std::pow(10, p.Db / 20) * p.Drive;
            }
            out.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768l, 32767l)));
        }
    }
    return out;
}

} // namespace qrv::test
