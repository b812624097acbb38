/*
 * Builds audio data packets, a 16-byte little-endian header followed by length-prefixed frames,
 * and produces a channel's stream of such packets from a generated voice. SpeexWidebandEncoder
 * keeps the Speex encoder and its bit buffer behind a private State and reports the combined
 * encoder and decoder delay. TalkerPacketSource makes three 320-sample frames per packet from
 * speech, beep or click audio, encodes each one and passes them to BuildAudioDataPacket. Beep and
 * click generation share m_samplesMade, so their timing follows every sample produced so far,
 * across packets.
 */
#include "AudioPacketWriter.h"

#include "ByteOrder.h"

#include <algorithm>
#include <array>
#include <speex/speex.h>

#include <cmath>

namespace qrv::tools {

std::vector<uint8_t> BuildAudioDataPacket(const AudioPacketFields& fields,
                                          std::span<const std::vector<uint8_t>> frames)
{
    // An empty vector is the only failure signal. Callers get no reason for it.
    if (frames.size() > MaxAudioFramesPerPacket)
        return {};
    size_t dataSize = 0;
    for (const auto& frame : frames) {
        // Each frame's length has to fit its single length byte.
        if (frame.size() > 255)
            return {};
        // Each frame adds one length byte. For example, three 70-byte frames give dataSize 213 and
        // a 229-byte packet.
        dataSize += 1 + frame.size();
    }
    if (AudioPacketHeaderSize + dataSize > MaxAudioPacketSize)
        return {};

    // The header is created zeroed at full size and then overwritten field by field. The reserve
    // keeps the frame appends from reallocating.
    std::vector<uint8_t> packet(AudioPacketHeaderSize);
    packet.reserve(AudioPacketHeaderSize + dataSize);
    packet[0] = AudioDataMarker;
    packet[1] = fields.AudioCodec;
    // The cast cannot lose bits, because the size check above keeps dataSize at or below 8175.
    StoreLE<uint16_t>(&packet[2], static_cast<uint16_t>(dataSize));
    StoreLE<uint16_t>(&packet[4], fields.SyncTag);
    StoreLE<uint32_t>(&packet[6], fields.SyncTime);
    packet[10] = fields.ChannelID;
    packet[11] = static_cast<uint8_t>(frames.size());
    StoreLE<uint32_t>(&packet[12], fields.UserData);
    for (const auto& frame : frames) {
        packet.push_back(static_cast<uint8_t>(frame.size()));
        packet.insert(packet.end(), frame.begin(), frame.end());
    }
    return packet;
}

// The destructor frees the encoder only if its init returned one, but it always destroys the bits,
// which the constructor initialises first.
struct SpeexWidebandEncoder::State {
    void* Encoder = nullptr;
    SpeexBits Bits{};
    int Delay = 0;

    ~State()
    {
        if (Encoder != nullptr)
            speex_encoder_destroy(Encoder);
        speex_bits_destroy(&Bits);
    }
};

SpeexWidebandEncoder::SpeexWidebandEncoder(int quality) : m_state(std::make_unique<State>())
{
    speex_bits_init(&m_state->Bits);
    m_state->Encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    speex_encoder_ctl(m_state->Encoder, SPEEX_SET_QUALITY, &quality);
    int lookahead = 0, decoderDelay = 0;
    speex_encoder_ctl(m_state->Encoder, SPEEX_GET_LOOKAHEAD, &lookahead);
    // A throwaway decoder is created only to read its lookahead. If creation fails, the decoder
    // part of the delay stays 0.
    if (void* decoder = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB))) {
        speex_decoder_ctl(decoder, SPEEX_GET_LOOKAHEAD, &decoderDelay);
        speex_decoder_destroy(decoder);
    }
    m_state->Delay = lookahead + decoderDelay;
}

SpeexWidebandEncoder::~SpeexWidebandEncoder() = default;

std::vector<uint8_t> SpeexWidebandEncoder::EncodeFrame(std::span<const int16_t, SpeexWidebandFrameSamples> pcm)
{
    std::array<spx_int16_t, SpeexWidebandFrameSamples> input;
    std::copy(pcm.begin(), pcm.end(), input.begin());
    // Resetting before encoding leaves only this frame's bits in the buffer.
    speex_bits_reset(&m_state->Bits);
    speex_encode_int(m_state->Encoder, input.data(), &m_state->Bits);
    std::array<char, 256> bytes;
    // At most 255 bytes are written, so a frame always fits its length byte. A negative size is
    // clamped to 0 below.
    const int size = speex_bits_write(&m_state->Bits, bytes.data(), static_cast<int>(bytes.size()) - 1);
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::max(size, 0));
}

int SpeexWidebandEncoder::Delay() const
{
    return m_state->Delay;
}

TalkerPacketSource::TalkerPacketSource(uint8_t channel, uint32_t seed, int quality, TalkerVoice voice)
    : m_channel(channel), m_voice(voice), m_signal(channel, seed), m_encoder(quality)
{
}

void TalkerPacketSource::GenerateBeep(std::span<int16_t> samples)
{
    constexpr double kPi = 3.14159265358979323846;
    // At 16000 Hz this is 1600 tone samples at the start of each second, followed by silence.
    constexpr uint64_t kBeepSamples = uint64_t{TalkerSignal::SampleRate} * BeepLengthMs / 1000;
    const double hz = BeepHz(m_channel);
    for (auto& sample : samples) {
        const uint64_t n = m_samplesMade++;
        const uint64_t inSecond = n % TalkerSignal::SampleRate;
        // The sine phase restarts at 0 every second because it is computed from inSecond.
        sample = inSecond < kBeepSamples
                     ? static_cast<int16_t>(12000.0 * std::sin(2.0 * kPi * hz * static_cast<double>(inSecond) /
                                                               TalkerSignal::SampleRate))
                     : int16_t{0};
    }
}

void TalkerPacketSource::GenerateClick(std::span<int16_t> samples)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr uint64_t kClickSamples = uint64_t{TalkerSignal::SampleRate} * ClickLengthMs / 1000;
    // Sample n is heard at position n + delay of the decoded sound.
    const auto delay = static_cast<uint64_t>(m_encoder.Delay());
    for (auto& sample : samples) {
        // Shifting by the codec delay D puts each onset where the decoder will output it. Sample
        // 16000 − D gets heardAt 16000, second 1 and inSecond 0, so it is a cosine peak at full
        // amplitude. Second 0 never clicks.
        const uint64_t heardAt = m_samplesMade++ + delay;
        const uint64_t second = heardAt / TalkerSignal::SampleRate;
        const uint64_t inSecond = heardAt % TalkerSignal::SampleRate;
        sample = 0;
        if (second >= 1 && inSecond < kClickSamples) {
            const double phase = ClickHz(second) * static_cast<double>(inSecond) / TalkerSignal::SampleRate;
            sample = static_cast<int16_t>(ClickAmplitude * std::cos(2.0 * kPi * phase));
        }
    }
}

std::vector<uint8_t> TalkerPacketSource::NextPacket(uint32_t syncTimeMs)
{
    // Three frames of 320 samples hold 960 samples, which is 60 ms per packet. The voice is chosen
    // again for each frame.
    std::array<std::vector<uint8_t>, SpeexFramesPerPacket> frames;
    std::array<int16_t, SpeexWidebandFrameSamples> pcm;
    for (auto& frame : frames) {
        if (m_voice == TalkerVoice::Beep)
            GenerateBeep(pcm);
        else if (m_voice == TalkerVoice::Click)
            GenerateClick(pcm);
        else
            m_signal.Generate(pcm);
        frame = m_encoder.EncodeFrame(pcm);
    }
    AudioPacketFields fields;
    // SyncTag keeps the low 16 bits of the count, while UserData keeps all 32.
    fields.SyncTag = static_cast<uint16_t>(m_packetNumber);
    fields.SyncTime = syncTimeMs;
    fields.ChannelID = m_channel;
    fields.UserData = m_packetNumber;
    ++m_packetNumber;
    // With three frames of at most 255 bytes each, the packet stays far below the size limit, so
    // this never returns empty.
    return BuildAudioDataPacket(fields, frames);
}

} // namespace qrv::tools
