#pragma once

// Builds the audio packets of audio records the way the live conference system sends
// them: a 16-byte header (little-endian, packed) and, for a data packet, its frames, each
// one length byte and that many bytes of a Speex frame's bit stream.
//
//   0 Marker (0xF1 data)   1 AudioCodec (3 = Speex wideband)   2 DataSize (u16)
//   4 SyncTag (u16)        6 SyncTime (u32)                    10 ChannelID
//   11 PacketCount         12 UserData (u32)

#include "TalkerSignal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qrv::tools {

inline constexpr size_t AudioPacketHeaderSize = 16;
inline constexpr uint8_t AudioDataMarker = 0xF1;
inline constexpr uint8_t AudioCodecSpeexWideband = 3;
inline constexpr int SpeexWidebandFrameSamples = 320; // 20 ms at 16 kHz
inline constexpr int SpeexFramesPerPacket = 3;        // 60 ms per packet
inline constexpr size_t MaxAudioFramesPerPacket = 50;
inline constexpr size_t MaxAudioPacketSize = 8191;    // the receiver drops 8192 bytes and more

struct AudioPacketFields {
    uint8_t AudioCodec = AudioCodecSpeexWideband;
    uint16_t SyncTag = 0;
    uint32_t SyncTime = 0;
    uint8_t ChannelID = 0;
    uint32_t UserData = 0;
};

// A data packet holding `frames` in order. Empty when a frame is longer than 255 bytes,
// there are more than 50 frames or the packet would reach 8192 bytes.
std::vector<uint8_t> BuildAudioDataPacket(const AudioPacketFields& fields,
                                          std::span<const std::vector<uint8_t>> frames);

// Speex wideband encoder for 20 ms frames of 16-bit mono PCM at 16 kHz.
class SpeexWidebandEncoder {
public:
    explicit SpeexWidebandEncoder(int quality = 8);
    ~SpeexWidebandEncoder();
    SpeexWidebandEncoder(const SpeexWidebandEncoder&) = delete;
    SpeexWidebandEncoder& operator=(const SpeexWidebandEncoder&) = delete;

    // The bit-stream bytes of one frame of SpeexWidebandFrameSamples samples.
    std::vector<uint8_t> EncodeFrame(std::span<const int16_t, SpeexWidebandFrameSamples> pcm);

    // Samples by which a Speex decoder's output lags the sound encoded here: the
    // encoder's lookahead and the decoder's own delay.
    int Delay() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// What a talker channel says.
enum class TalkerVoice {
    Speech, // TalkerSignal
    // A 100 ms tone (BeepHz(channel)) at the start of every whole second of play time and
    // silence between: the spacing of the beeps that come out of a sound device tells
    // whether it plays in real time.
    Beep,
    // A ClickLengthMs tone burst (ClickHz(second), starting at its peak) whose decoded
    // onset falls exactly on every whole second of play time from 1 s on, and silence
    // between: the sound half of crdgen's sync marks (the picture half is
    // DrawSyncMarkPicture). The tone tells the second modulo ClickTones, so that a click
    // can be matched to its flash even when the sound runs seconds late or lost some.
    Click,
};

inline constexpr int BeepLengthMs = 100;
// Tone of a beeping channel, in Hz: 1000 for channel 1, 500 more for each further channel.
inline double BeepHz(int channel) { return 1000.0 + 500.0 * (channel - 1); }

inline constexpr int ClickLengthMs = 15;
inline constexpr int16_t ClickAmplitude = 20000;
inline constexpr int ClickTones = 4;
// Tone of the click at whole second `second` of play time: 1000, 1500, 2000 or 2500 Hz.
inline double ClickHz(uint64_t second) { return 1000.0 + 500.0 * static_cast<double>(second % ClickTones); }

// The packets of one talker channel: its voice encoded 60 ms at a time. SyncTag counts
// the channel's packets (wrapping at 16 bits) and UserData numbers them.
class TalkerPacketSource {
public:
    TalkerPacketSource(uint8_t channel, uint32_t seed, int quality = 8, TalkerVoice voice = TalkerVoice::Speech);

    // The next packet; `syncTimeMs` is the play time of its first sample.
    std::vector<uint8_t> NextPacket(uint32_t syncTimeMs);

    // The speech signal (TalkerVoice::Speech), for its syllable truth.
    TalkerSignal& Signal() { return m_signal; }

private:
    void GenerateBeep(std::span<int16_t> samples);
    void GenerateClick(std::span<int16_t> samples);

    uint8_t m_channel;
    TalkerVoice m_voice;
    uint64_t m_samplesMade = 0; // samples generated so far, for the beep's play time
    TalkerSignal m_signal;
    SpeexWidebandEncoder m_encoder;
    uint32_t m_packetNumber = 0;
};

} // namespace qrv::tools
