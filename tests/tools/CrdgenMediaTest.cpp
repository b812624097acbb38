/*
 * Tests the media pieces behind a recording generator, then the generator program itself. Small
 * decoders turn generated output back into pixels and samples so each test can check what was
 * encoded. libavcodec decodes H.264 into blue-green-red pictures, libjpeg gives a JPEG's size and
 * one corner colour, and Speex wideband decodes the frames of an audio packet. The Crdgen fixture
 * runs the built program in a temporary directory per test and reads back the file it wrote. Walk
 * then splits that file into records with running play times for the checks.
 */
#include "AudioPacketWriter.h"
#include "ByteOrder.h"
#include "H264Encoder.h"
#include "HeaderTextCodec.h"
#include "JpegWriter.h"
#include "RecordingFormat.h"
#include "SystemCodePage.h"
#include "TalkerSignal.h"
#include "TestPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <speex/speex.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using namespace qrv;
using namespace qrv::tools;

namespace {

// --- helpers ---------------------------------------------------------------------------

// Decodes a stream of H.264 access units with libavcodec into blue-green-red pictures.
class H264TestDecoder {
public:
    // Opens the libavcodec H.264 decoder with default options. A missing codec or a failed open
    // leaves m_context null, which Ok() reports, so callers check Ok() before calling Decode.
    H264TestDecoder()
    {
        if (const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264)) {
            m_context = avcodec_alloc_context3(codec);
            // avcodec_free_context also sets m_context back to null, which is what makes Ok()
            // false after a failed open.
            if (m_context && avcodec_open2(m_context, codec, nullptr) < 0)
                avcodec_free_context(&m_context);
        }
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    // Each libav free function accepts a null pointer, so a decoder that only partly opened is
    // torn down the same way as a working one.
    ~H264TestDecoder()
    {
        sws_freeContext(m_scaler);
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    bool Ok() const { return m_context != nullptr && m_frame != nullptr && m_packet != nullptr; }

    // Sends one access unit and asks for one frame right after it. The result is null when the
    // packet is refused or no frame comes out of this call. A returned picture always has the
    // decoded frame's own width and height.
    std::unique_ptr<TBitmap24> Decode(const std::vector<uint8_t>& unit)
    {
        // av_new_packet allocates a payload of the unit's size plus libav's zero padding; the unit
        // is then copied in.
        if (av_new_packet(m_packet, static_cast<int>(unit.size())) < 0)
            return nullptr;
        std::copy(unit.begin(), unit.end(), m_packet->data);
        const int sent = avcodec_send_packet(m_context, m_packet);
        // The packet is unreferenced right after sending, so the same AVPacket can be refilled on
        // the next call.
        av_packet_unref(m_packet);
        if (sent < 0 || avcodec_receive_frame(m_context, m_frame) < 0)
            return nullptr;
        auto picture = std::make_unique<TBitmap24>(m_frame->width, m_frame->height);
        // sws_getCachedContext reuses the converter while the frame size and format stay the same
        // and rebuilds it when they change. Input and output sizes match, so only the pixel format
        // is converted.
        m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                        static_cast<AVPixelFormat>(m_frame->format), m_frame->width,
                                        m_frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // One packed plane, and the bitmap's own stride, so each row lands where TBitmap24 expects
        // it even if rows are padded.
        uint8_t* planes[1] = {picture->Bits()};
        const int strides[1] = {static_cast<int>(picture->Stride())};
        sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        return picture;
    }

private:
    // Null when the decoder could not be opened; Ok() checks it.
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    // Built lazily by the first successful Decode and freed in the destructor.
    SwsContext* m_scaler = nullptr;
};

// Base comes first so that the jpeg_error_mgr pointer libjpeg hands to error_exit can be cast back
// to the whole struct to reach Jump.
struct JpegError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// Width, height and the colour near the top-left corner of a JPEG picture; false when it
// does not decode.
bool DecodeJpegInfo(const std::vector<uint8_t>& jpeg, int& width, int& height, TRgb& corner)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.Base);
    // libjpeg's default error_exit ends the process. This lambda instead jumps back to the setjmp
    // below, so corrupt data makes the function return false.
    error.Base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->Jump, 1); };
    std::vector<uint8_t> row;
    // setjmp returns nonzero only when error_exit jumped here. Every libjpeg call that can fail
    // runs after this point.
    if (setjmp(error.Jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Asking for RGB output gives three bytes per pixel in R, G, B order, which the corner read
    // relies on.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    row.resize(static_cast<size_t>(width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        // The row index is taken before jpeg_read_scanlines, because that call advances
        // output_scanline. Byte offset 12 is four pixels of three bytes each.
        const auto y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        if (y == 4)
            corner = TRgb{row[12], row[13], row[14]}; // pixel (4, 4)
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Root mean square of the samples; an empty span gives 0 instead of dividing by zero. Example: {3,
// -4} gives sqrt((9 + 16) / 2) ≈ 3.54.
double Rms(std::span<const int16_t> samples)
{
    double sum = 0;
    for (const int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Takes the next count samples from the signal's current state, so repeated calls continue one
// signal rather than restarting it.
std::vector<int16_t> Generate(TalkerSignal& signal, size_t count)
{
    std::vector<int16_t> samples(count);
    signal.Generate(samples);
    return samples;
}

// Decodes the frames of one wire packet with Speex wideband; each frame's PCM appended.
struct DecodedPacket {
    // Cleared when a frame's length byte or bytes reach past the declared data size, or when bytes
    // are left over after the last counted frame.
    bool WithinDataSize = true;
    // One entry per decoded frame: the decoder's frame size, or 0 when speex_decode_int failed.
    std::vector<size_t> FrameSamples;
    std::vector<int16_t> Pcm;
};

// Walks the frames after the packet header. The frame count is in byte 11 and the data size in
// bytes 2-3. Each frame is one length byte followed by that many Speex bytes. Example: frames of
// 3, 0 and 255 bytes take (1+3) + (1+0) + (1+255) = 261 data bytes. The packet must hold at least
// a full header.
DecodedPacket DecodePacket(void* decoder, const std::vector<uint8_t>& packet)
{
    DecodedPacket result;
    const size_t dataSize = LoadU16(&packet[2]);
    size_t pos = AudioPacketHeaderSize;
    const size_t end = AudioPacketHeaderSize + dataSize;
    SpeexBits bits;
    speex_bits_init(&bits);
    // Stops at the frame count even if data bytes remain; that case is caught by the check after
    // the loop.
    for (int frame = 0; frame < packet[11]; ++frame) {
        if (pos >= end) {
            result.WithinDataSize = false;
            break;
        }
        const size_t length = packet[pos];
        if (pos + 1 + length > end) {
            result.WithinDataSize = false;
            break;
        }
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(&packet[pos + 1]), static_cast<int>(length));
        // 640 samples leaves room beyond the 320 a wideband frame yields, as the talker packet
        // test expects.
        std::vector<spx_int16_t> pcm(640, 0);
        const int status = speex_decode_int(decoder, &bits, pcm.data());
        int frameSize = 0;
        // The frame size is queried after each decode and used both for the recorded count and for
        // how much PCM is appended.
        speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
        result.FrameSamples.push_back(status == 0 ? static_cast<size_t>(frameSize) : 0);
        result.Pcm.insert(result.Pcm.end(), pcm.begin(), pcm.begin() + frameSize);
        pos += 1 + length;
    }
    speex_bits_destroy(&bits);
    // After a complete walk, pos must land exactly on the end of the data. Any other value means
    // bytes that no frame accounts for.
    if (pos != end)
        result.WithinDataSize = false;
    return result;
}

} // namespace

// --- burned-in time ----------------------------------------------------------------------

TEST(TestPicture, BurnedInTimeAndFrameNumberReadBack)
{
    // Every moment is drawn onto each size and read back. The picture is reused across moments, so
    // each draw has to replace the previous text completely.
    struct Size {
        int width, height;
    } sizes[] = {{640, 480}, {320, 240}, {1280, 720}, {176, 144}, {1920, 1080}};
    struct Moment {
        uint32_t frame, ms;
    } moments[] = {{0, 0}, {1, 40}, {1499, 59'960}, {123'456, 754'321}, {999'999, 5'999'999}};
    for (const auto& size : sizes) {
        TBitmap24 picture(size.width, size.height);
        for (const auto& m : moments) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " at " +
                         std::to_string(m.ms));
            DrawTestPicture(picture, m.frame, m.ms);
            EXPECT_EQ(ReadBurnedInTime(picture), m.ms);
            EXPECT_EQ(ReadBurnedInFrameNumber(picture), m.frame);
        }
    }
}

TEST(TestPicture, TimeWrapsAfter99MinutesAndDigitsAreLargeAt480Lines)
{
    // 61'234 ms is 1 minute, 1 second and 234 ms.
    EXPECT_EQ(FormatPlayTime(61'234), "01:01.234");
    // 6'000'005 ms is 100 minutes and 5 ms; the minutes are shown modulo 100, so this reads as
    // 00:00.005.
    EXPECT_EQ(FormatPlayTime(100 * 60'000 + 5), "00:00.005");
    // Cell size times GlyphRows is the digit height in pixels.
    EXPECT_GE(BurnedInCellSize(640, 480) * GlyphRows, 24); // readable in a 640x480 screenshot
}

TEST(TestPicture, PicturesWithoutTheTextReadAsNone)
{
    TBitmap24 picture(640, 480);
    // Uniform black, grey and white pictures carry no pattern and must read as no time at all.
    for (const uint8_t value : {0, 128, 255}) {
        std::fill_n(picture.Bits(), picture.SizeBytes(), value);
        EXPECT_EQ(ReadBurnedInTime(picture), std::nullopt) << int(value);
    }
    // A digit with many cells damaged is refused rather than read as another digit.
    DrawTestPicture(picture, 7, 1234);
    const int cell = BurnedInCellSize(640, 480);
    // The white block is measured in cells, so it covers the same share of the text at any picture
    // size.
    FillRect(picture, 4 * cell, 4 * cell, 5 * cell, 3 * cell, TRgb{255, 255, 255});
    EXPECT_EQ(ReadBurnedInTime(picture), std::nullopt);
}

TEST(TestPicture, FramesChangeFromOneToTheNext)
{
    TBitmap24 a(320, 240), b(320, 240);
    DrawTestPicture(a, 10, 400);
    DrawTestPicture(b, 11, 400); // same time, next frame: the pattern alone moves
    // The two frames must differ in at least one byte.
    EXPECT_FALSE(std::equal(a.Bits(), a.Bits() + a.SizeBytes(), b.Bits()));
}

TEST(TestPicture, BurnedInTimeSurvivesH264)
{
    H264TestDecoder decoder;
    // Skips rather than fails when this libavcodec has no H.264 decoder.
    if (!decoder.Ok())
        GTEST_SKIP() << "no H.264 decoder in libavcodec";
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{320, 240}}) {
        auto encoder = H264Encoder::Create(width, height, 25, 10);
        if (!encoder)
            GTEST_SKIP() << "the H.264 encoder does not open";
        TBitmap24 picture(width, height);
        for (uint32_t frame = 0; frame < 30; ++frame) {
            SCOPED_TRACE(std::to_string(width) + " frame " + std::to_string(frame));
            // The time starts at 59'960 ms and steps 40 ms per frame, so frame 1 shows 60'000,
            // which is 01:00.000.
            const uint32_t ms = 60'000 - 40 + frame * 40; // crosses a minute
            DrawTestPicture(picture, frame, ms);
            const EncodedFrame encoded = encoder->Encode(picture);
            ASSERT_FALSE(encoded.Payload.empty());
            // Each frame is decoded as soon as it is encoded. A decoder that returns no picture
            // for this frame stops the test at the next assertion.
            const auto decoded = decoder.Decode(encoded.Payload);
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(ReadBurnedInTime(*decoded), ms);
            EXPECT_EQ(ReadBurnedInFrameNumber(*decoded), frame);
        }
    }
}

// --- slides ------------------------------------------------------------------------------

TEST(Slides, CompressToJpegOfTheirSizeWithChangingBackgrounds)
{
    TBitmap24 slide(320, 240);
    // Each channel is cut to 16 levels and packed into one key. Example: (200, 100, 50) gives
    // 12·256 + 6·16 + 3 = 3171.
    std::map<int, int> seen; // corner colour, coarsely -> slide
    for (uint32_t number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        DrawSlide(slide, number);
        const auto jpeg = EncodeJpeg(slide);
        ASSERT_GE(jpeg.size(), 4u);
        // FF D8 is the JPEG start-of-image marker.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        int width = 0, height = 0;
        TRgb corner;
        ASSERT_TRUE(DecodeJpegInfo(jpeg, width, height, corner));
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);
        seen[corner.R / 16 * 256 + corner.G / 16 * 16 + corner.B / 16] = static_cast<int>(number);
    }
    // Three keys mean the three slides' corner colours differ, even at this coarse quantization.
    EXPECT_EQ(seen.size(), 3u);
}

// --- audio packets -----------------------------------------------------------------------

TEST(AudioPacket, HeaderFieldsSitAtTheirOffsets)
{
    AudioPacketFields fields;
    fields.SyncTag = 0xBEEF;
    fields.SyncTime = 0x01020304;
    fields.ChannelID = 7;
    fields.UserData = 0xA1B2C3D4;
    const std::vector<std::vector<uint8_t>> frames = {
        std::vector<uint8_t>(3, 0x11), {}, std::vector<uint8_t>(255, 0x22)};
    const auto packet = BuildAudioDataPacket(fields, frames);
    // Each frame takes one length byte plus its bytes, including the empty frame: 4 + 1 + 256 =
    // 261.
    const size_t dataSize = (1 + 3) + (1 + 0) + (1 + 255);
    ASSERT_EQ(packet.size(), AudioPacketHeaderSize + dataSize);
    // Header layout checked below: bytes 0 and 1 fixed, 2-3 data size, 4-5 sync tag, 6-9 sync
    // time, 10 channel, 11 frame count, 12-15 user data.
    EXPECT_EQ(packet[0], 0xF1);
    EXPECT_EQ(packet[1], 3);
    EXPECT_EQ(LoadU16(&packet[2]), dataSize);
    EXPECT_EQ(LoadU16(&packet[4]), 0xBEEF);
    EXPECT_EQ(LoadU32(&packet[6]), 0x01020304u);
    EXPECT_EQ(packet[10], 7);
    EXPECT_EQ(packet[11], 3);
    EXPECT_EQ(LoadU32(&packet[12]), 0xA1B2C3D4u);
    // The first frame's length byte follows the header directly.
    EXPECT_EQ(packet[16], 3);
    EXPECT_EQ(packet[17], 0x11);
    EXPECT_EQ(packet[20], 0);   // the empty frame's length byte
    // The third frame's length byte sits at 16 + 4 + 1 = 21.
    EXPECT_EQ(packet[21], 255);
    EXPECT_EQ(packet.back(), 0x22);
}

TEST(AudioPacket, RefusesWhatTheReceiverWouldDrop)
{
    AudioPacketFields fields;
    // The limits shown here: one frame of at most 255 bytes, at most 50 frames, and a packet
    // within 8191 bytes.
    const std::vector<std::vector<uint8_t>> tooLongFrame = {std::vector<uint8_t>(256)};
    const std::vector<std::vector<uint8_t>> tooManyFrames(51, std::vector<uint8_t>(1));
    const std::vector<std::vector<uint8_t>> fiftyFrames(50, std::vector<uint8_t>(1));
    // 33 frames of 1 + 255 bytes make 8448 data bytes, well over the limit.
    const std::vector<std::vector<uint8_t>> tooLarge(33, std::vector<uint8_t>(255)); // 16 + 33 * 256 > 8191
    EXPECT_TRUE(BuildAudioDataPacket(fields, tooLongFrame).empty());
    EXPECT_TRUE(BuildAudioDataPacket(fields, tooManyFrames).empty());
    EXPECT_FALSE(BuildAudioDataPacket(fields, fiftyFrames).empty());
    EXPECT_TRUE(BuildAudioDataPacket(fields, tooLarge).empty());
}

TEST(AudioPacket, TalkerPacketsCarryThreeDecodableWidebandFrames)
{
    TalkerPacketSource source(2, 1);
    void* decoder = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    ASSERT_NE(decoder, nullptr);
    double loudest = 0;
    for (uint32_t n = 0; n < 50; ++n) {
        SCOPED_TRACE(n);
        // The argument comes back as the sync time at offset 6. Sync tag and user data both count
        // packets from 0.
        const auto packet = source.NextPacket(n * 60);
        ASSERT_GE(packet.size(), AudioPacketHeaderSize);
        EXPECT_EQ(packet[0], 0xF1);
        EXPECT_EQ(packet[1], 3);
        EXPECT_EQ(LoadU16(&packet[2]), packet.size() - AudioPacketHeaderSize);
        EXPECT_EQ(LoadU16(&packet[4]), n);
        EXPECT_EQ(LoadU32(&packet[6]), n * 60);
        EXPECT_EQ(packet[10], 2);
        EXPECT_EQ(packet[11], 3);
        EXPECT_EQ(LoadU32(&packet[12]), n);
        const DecodedPacket decoded = DecodePacket(decoder, packet);
        EXPECT_TRUE(decoded.WithinDataSize);
        // Three wideband frames of 320 samples make 960 samples per packet, which matches the 60
        // ms step between packets.
        EXPECT_EQ(decoded.FrameSamples, (std::vector<size_t>{320, 320, 320}));
        loudest = std::max(loudest, Rms(decoded.Pcm));
    }
    speex_decoder_destroy(decoder);
    EXPECT_GT(loudest, 1000); // 3 s of a talker include speech, and it survives the codec
}

// --- talker signal -----------------------------------------------------------------------

TEST(TalkerSignal, AlternatesSyllablesAndPausesOfSpeechLikeLengths)
{
    for (const int channel : {1, 2, 3}) {
        SCOPED_TRACE(channel);
        TalkerSignal signal(channel, 42);
        // Lengths of the runs of Speaking(), in samples, over 30 s.
        std::vector<std::pair<bool, int>> runs;
        std::vector<int16_t> sample(1);
        double speechEnergy = 0, pauseEnergy = 0;
        int speechSamples = 0, pauseSamples = 0;
        // One sample per call, so Speaking() is read at every sample and run lengths are exact in
        // samples.
        for (int i = 0; i < 30 * TalkerSignal::SampleRate; ++i) {
            signal.Generate(sample);
            const bool speaking = signal.Speaking();
            // A new run starts whenever the speaking state flips.
            if (runs.empty() || runs.back().first != speaking)
                runs.emplace_back(speaking, 0);
            ++runs.back().second;
            (speaking ? speechEnergy : pauseEnergy) += static_cast<double>(sample[0]) * sample[0];
            ++(speaking ? speechSamples : pauseSamples);
        }
        ASSERT_GT(runs.size(), 20u);
        EXPECT_FALSE(runs.front().first); // a talker starts silent
        for (size_t i = 0; i + 1 < runs.size(); ++i) { // the last run is cut by the end
            // Integer division truncates, so a run of exactly the minimum length can read up to 1
            // ms short; the lower bounds allow that 1 ms.
            const int ms = runs[i].second * 1000 / TalkerSignal::SampleRate;
            if (runs[i].first) {
                EXPECT_GE(ms, TalkerSignal::MinSyllableMs - 1);
                EXPECT_LE(ms, TalkerSignal::MaxSyllableMs);
            } else {
                EXPECT_GE(ms, TalkerSignal::MinPauseMs - 1);
                EXPECT_LE(ms, TalkerSignal::MaxPauseMs);
            }
        }
        // Speech must have an RMS above 1500 and pauses below 20, so the two states really differ
        // in loudness.
        EXPECT_GT(std::sqrt(speechEnergy / speechSamples), 1500);
        EXPECT_LT(std::sqrt(pauseEnergy / pauseSamples), 20);
    }
}

TEST(TalkerSignal, IsNotAPureToneAndDiffersByChannelAndSeed)
{
    // The energy of the first difference relative to the signal's grows with frequency:
    // a sine at a talker's pitch (100-400 Hz) gives under 0.03, one at 700 Hz 0.075.
    // Harmonics and formants up to a few kHz lift it well above that.
    TalkerSignal signal(1, 7);
    std::vector<int16_t> samples = Generate(signal, 10 * TalkerSignal::SampleRate);
    double energy = 0, diffEnergy = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        energy += static_cast<double>(samples[i]) * samples[i];
        const double d = static_cast<double>(samples[i]) - samples[i - 1];
        diffEnergy += d * d;
    }
    // The ratio must exceed 0.1, above the 0.075 of a 700 Hz sine.
    EXPECT_GT(diffEnergy / energy, 0.1);

    // The same channel and seed must reproduce the samples exactly, and changing either one must
    // change them.
    TalkerSignal same(1, 7), otherChannel(2, 7), otherSeed(1, 8);
    EXPECT_EQ(Generate(same, samples.size()), samples);
    EXPECT_NE(Generate(otherChannel, samples.size()), samples);
    EXPECT_NE(Generate(otherSeed, samples.size()), samples);
}

// --- the crdgen program --------------------------------------------------------------------

namespace {

// A missing or unreadable file gives an empty vector.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PlayTime is the sum of TimeDelta over every record up to and including this one.
struct WalkedRecord {
    RecordHeader Header;
    uint32_t PlayTime = 0;
    std::vector<uint8_t> Body;
};

// Starts right after the recording header. It stops when less than a record header remains, at a
// wrong sync word, or at a body that runs past the file end. Any bytes from that point on are left
// out of the result.
std::vector<WalkedRecord> Walk(const std::vector<uint8_t>& file)
{
    std::vector<WalkedRecord> records;
    size_t pos = RecordingHeaderSize;
    uint32_t playTime = 0;
    while (pos + RecordHeaderSize <= file.size()) {
        WalkedRecord r;
        r.Header = ParseRecordHeader(std::span<const uint8_t, RecordHeaderSize>(&file[pos], RecordHeaderSize));
        if (r.Header.SyncWord != RecordSyncWord || pos + RecordHeaderSize + r.Header.BodySize > file.size())
            break;
        // Deltas are relative to the previous record. Example: deltas 0, 40 and 20 give play times
        // 0, 40 and 60.
        playTime += r.Header.TimeDelta;
        r.PlayTime = playTime;
        r.Body.assign(file.begin() + static_cast<long>(pos + RecordHeaderSize),
                      file.begin() + static_cast<long>(pos + RecordHeaderSize + r.Header.BodySize));
        pos += RecordHeaderSize + r.Header.BodySize;
        records.push_back(std::move(r));
    }
    return records;
}

class Crdgen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep the directories of parallel runs and of different
        // tests apart.
        m_dir = std::filesystem::temp_directory_path() /
                ("crdgen-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    // Removes the directory with every file the test wrote.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs crdgen with `arguments`; the file it wrote, empty when it failed.
    std::vector<uint8_t> Run(const std::string& name, const std::string& arguments)
    {
        const auto path = m_dir / name;
        // The child runs with QRV_CODEPAGE set to CP949 and all its output discarded. Paths are
        // single-quoted, but arguments are spliced in as given, so callers quote their own text
        // values.
        const std::string command = std::string("QRV_CODEPAGE=CP949 '") + CRDGEN_PATH + "' -o '" + path.string() +
                                    "' " + arguments + " > /dev/null 2>&1";
        // Any nonzero exit status gives an empty result, which the tests treat as failure.
        if (std::system(command.c_str()) != 0)
            return {};
        return ReadFile(path);
    }

    std::filesystem::path m_dir;
};

} // namespace

TEST_F(Crdgen, WritesARecordingOfRealMediaInPlayTimeOrder)
{
    // "비밀번호확인하기" (8 Korean characters) + "x": 17 bytes in CP949, cut to 16.
    const std::string password = "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8\xED\x99\x95\xEC\x9D\xB8"
                                 "\xED\x95\x98\xEA\xB8\xB0x";
    // A summary with non-ASCII bytes that must come back unchanged.
    const std::string summary = "\xED\x9A\x8C\xEC\x9D\x98 summary";
    // 4.5 s at 10 fps is 45 video frames, and --gop 10 makes every tenth one a key frame.
    const auto file = Run("a.crd", "--duration 4.5 --size 320x240 --fps 10 --gop 10 --channels 2 "
                                   "--picture-every 1 --seed 5 --password '" + password + "' --summary '" +
                                   summary + "'");
    ASSERT_GT(file.size(), RecordingHeaderSize);
    const RecordingHeader header =
        ParseRecordingHeader(std::span<const uint8_t, RecordingHeaderSize>(file.data(), RecordingHeaderSize));
    EXPECT_TRUE(IsValidHeader(header));
    // RecordedSize must equal the whole file length, header included.
    EXPECT_EQ(header.RecordedSize, file.size());
    EXPECT_EQ(header.VideoWidth, 320u);
    // The expected value takes the first 24 bytes of the source text, 8 characters of 3 bytes
    // each, and converts them to CP949 to match the cut to 16 bytes.
    EXPECT_EQ(DecodePassword(header.PasswordText.Text()), ToCodePage(password.substr(0, 8 * 3), "CP949"));
    EXPECT_EQ(DecodeSummary(header.SummaryText.Text()), summary);

    const auto records = Walk(file);
    int video = 0, pictures = 0;
    std::map<uint8_t, uint32_t> packetsPerChannel;
    uint32_t lastPlayTime = 0;
    H264TestDecoder decoder;
    for (const WalkedRecord& r : records) {
        SCOPED_TRACE(r.PlayTime);
        // Records must appear in non-decreasing play-time order.
        EXPECT_GE(r.PlayTime, lastPlayTime);
        lastPlayTime = r.PlayTime;
        switch (static_cast<TRecordType>(r.Header.RecordType)) {
        case TRecordType::rtAudio: {
            // An audio body is one channel byte followed by a full audio packet, so the packet
            // offsets below are shifted by 1.
            ASSERT_GE(r.Body.size(), 1 + AudioPacketHeaderSize);
            const uint8_t channel = r.Body[0];
            EXPECT_EQ(r.Body[1 + 10], channel); // ChannelID matches the record's channel
            EXPECT_EQ(LoadU16(&r.Body[1 + 2]), r.Body.size() - 1 - AudioPacketHeaderSize);
            // User data counts each channel's packets from 0; the map starts a new channel at 0.
            EXPECT_EQ(LoadU32(&r.Body[1 + 12]), packetsPerChannel[channel]++);
            break;
        }
        case TRecordType::rtVideo: {
            const FrameHeader frame = ParseFrameHeader(std::span<const uint8_t, FrameHeaderSize>(r.Body.data(), FrameHeaderSize));
            EXPECT_EQ(frame.FrameValue, static_cast<uint32_t>(video));
            EXPECT_EQ(frame.FrameWidth, 320);
            EXPECT_EQ(frame.FrameHeight, 240);
            // Key frames fall on frames 0, 10, 20 and so on.
            EXPECT_EQ(frame.FrameFlag, video % 10 == 0 ? 1 : 0);
            // Decoding is checked only when libavcodec has an H.264 decoder.
            if (decoder.Ok()) {
                const auto picture = decoder.Decode(std::vector<uint8_t>(r.Body.begin() + FrameHeaderSize, r.Body.end()));
                ASSERT_NE(picture, nullptr);
                EXPECT_EQ(ReadBurnedInTime(*picture), r.PlayTime);
            }
            ++video;
            break;
        }
        case TRecordType::rtPicture: {
            const FrameHeader frame = ParseFrameHeader(std::span<const uint8_t, FrameHeaderSize>(r.Body.data(), FrameHeaderSize));
            // Pictures carry the flag pattern 1, 1, 1, 0, repeating.
            EXPECT_EQ(frame.FrameFlag, pictures % 4 == 3 ? 0 : 1);
            EXPECT_EQ(r.Body[FrameHeaderSize], 0xFF); // a JPEG's start marker
            ++pictures;
            break;
        }
        default:
            ADD_FAILURE() << "unexpected record type " << int(r.Header.RecordType);
        }
    }
    // 45 frames = 4.5 s × 10 fps.
    EXPECT_EQ(video, 45);
    EXPECT_EQ(pictures, 5);
    EXPECT_EQ(packetsPerChannel.size(), 2u);
    EXPECT_EQ(packetsPerChannel[1], 75u); // 4.5 s of 60 ms packets
    EXPECT_EQ(packetsPerChannel[2], 75u);
}

TEST_F(Crdgen, TheSameSeedGivesTheSameBytes)
{
    // No --fps or --gop here, so the program's own defaults apply.
    const std::string options = "--duration 2 --size 160x120 --channels 2 --picture-every 1 ";
    const auto a = Run("a.crd", options + "--seed 3");
    const auto b = Run("b.crd", options + "--seed 3");
    const auto c = Run("c.crd", options + "--seed 4");
    ASSERT_FALSE(a.empty());
    // Identical bytes for the same seed, different bytes for another seed.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST_F(Crdgen, RecordingTypesLeaveOutVideoOrAudio)
{
    struct Case {
        int type;
        bool video, audio;
    } cases[] = {{1, true, false}, {2, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto file = Run("t.crd", "--duration 1 --size 160x120 --picture-every 0 --type " + std::to_string(c.type));
        ASSERT_FALSE(file.empty());
        bool video = false, audio = false;
        for (const WalkedRecord& r : Walk(file)) {
            video |= r.Header.RecordType == static_cast<uint8_t>(TRecordType::rtVideo);
            audio |= r.Header.RecordType == static_cast<uint8_t>(TRecordType::rtAudio);
        }
        EXPECT_EQ(video, c.video);
        EXPECT_EQ(audio, c.audio);
    }
}

TEST_F(Crdgen, SyncMarksFlashAndClickTogetherOnEveryWholeSecond)
{
    // 3.9 s hold marks at 1, 2 and 3 s: 40 ms, 20 ms and 0 ms into a 60 ms audio packet.
    struct Case {
        int fps, channels;
    } cases[] = {{25, 2}, {30, 1}, {12, 3}};
    constexpr int Rate = TalkerSignal::SampleRate;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps, " + std::to_string(c.channels) + " channels");
        const std::string options = "--sync-marks --duration 3.9 --size 160x120 --picture-every 0 --fps " +
                                    std::to_string(c.fps) + " --channels " + std::to_string(c.channels);
        const auto file = Run("s.crd", options);
        ASSERT_FALSE(file.empty());
        // A second run with the same options must give identical bytes, marks included.
        EXPECT_EQ(Run("again.crd", options), file);

        H264TestDecoder video;
        ASSERT_TRUE(video.Ok());
        std::vector<uint32_t> whiteFrames; // record play times
        std::map<uint8_t, void*> decoders;
        std::map<uint8_t, std::vector<int16_t>> sound; // per channel, from play time 0
        for (const WalkedRecord& r : Walk(file)) {
            SCOPED_TRACE(r.PlayTime);
            if (r.Header.RecordType == static_cast<uint8_t>(TRecordType::rtVideo)) {
                const auto picture = video.Decode(std::vector<uint8_t>(r.Body.begin() + FrameHeaderSize, r.Body.end()));
                ASSERT_NE(picture, nullptr);
                double sum = 0;
                for (size_t i = 0; i < picture->SizeBytes(); ++i)
                    sum += picture->Bits()[i];
                const double mean = sum / static_cast<double>(picture->SizeBytes());
                // A flash is expected from each whole second after the first for under 100 ms.
                // Example: 2040 is a flash frame and 2120 is not.
                const bool flash = r.PlayTime >= 1000 && r.PlayTime % 1000 < 100;
                if (flash) {
                    // A mean byte value above 240 means a nearly white picture; other frames must
                    // stay below 70.
                    EXPECT_GT(mean, 240);
                    whiteFrames.push_back(r.PlayTime);
                } else {
                    EXPECT_LT(mean, 70); // dark, and so a flash stands out
                    EXPECT_EQ(ReadBurnedInTime(*picture), r.PlayTime);
                }
            } else if (r.Header.RecordType == static_cast<uint8_t>(TRecordType::rtAudio)) {
                const std::vector<uint8_t> packet(r.Body.begin() + 1, r.Body.end());
                EXPECT_EQ(LoadU32(&packet[6]), r.PlayTime); // the record's play time is the packet's
                // One Speex decoder per channel, created on its first packet and kept so decoding
                // state carries over between packets.
                void*& decoder = decoders[r.Body[0]];
                if (decoder == nullptr)
                    decoder = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
                auto& pcm = sound[r.Body[0]];
                // The samples so far must equal play time × rate / 1000, so each channel's packets
                // leave no gap or overlap.
                EXPECT_EQ(pcm.size(), size_t{r.PlayTime} * Rate / 1000); // packets follow each other
                const DecodedPacket decoded = DecodePacket(decoder, packet);
                pcm.insert(pcm.end(), decoded.Pcm.begin(), decoded.Pcm.end());
            }
        }
        for (auto& [channel, decoder] : decoders)
            speex_decoder_destroy(decoder);

        // The first white frame of each mark sits on the whole second.
        std::vector<uint32_t> firstWhite;
        // White frames are grouped by whole second, and only the first in each second is kept.
        for (const uint32_t t : whiteFrames)
            if (firstWhite.empty() || t / 1000 != firstWhite.back() / 1000)
                firstWhite.push_back(t);
        EXPECT_EQ(firstWhite, (std::vector<uint32_t>{1000, 2000, 3000}));

        // Every channel: loud onsets after silence, within half a millisecond of the flashes,
        // each in the tone of its second.
        ASSERT_EQ(sound.size(), static_cast<size_t>(c.channels));
        for (const auto& [channel, pcm] : sound) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            std::vector<size_t> onsets;
            // Starting at Rate lets a loud first sample count as an onset. Later onsets need half
            // a second of quiet before them.
            int quiet = Rate; // samples since the last loud one
            int loudest = 0;
            for (size_t i = 0; i < pcm.size(); ++i) {
                const int level = std::abs(int{pcm[i]});
                if (level > ClickAmplitude / 4 && quiet >= Rate / 2)
                    onsets.push_back(i);
                // Any loud sample resets the quiet count.
                quiet = level > ClickAmplitude / 4 ? 0 : quiet + 1;
                const auto ms = i * 1000 / Rate;
                // Only 50-995 ms into each second is measured, leaving out the clicks and their
                // decay.
                if (ms % 1000 >= 50 && ms % 1000 < 995) // between clicks, past their decay
                    loudest = std::max(loudest, level);
            }
            ASSERT_EQ(onsets.size(), 3u);
            for (size_t k = 0; k < onsets.size(); ++k) {
                SCOPED_TRACE("mark " + std::to_string(k + 1));
                // The onset's time in ms must be within 0.5 ms of the first white frame. The
                // fallback 0 keeps the index in range if fewer marks flashed.
                EXPECT_NEAR(1000.0 * static_cast<double>(onsets[k]) / Rate, firstWhite.size() > k ? firstWhite[k] : 0,
                            0.5);
                // The tone from the sign changes over the 10 ms after the onset.
                const size_t span = Rate / 100;
                ASSERT_LE(onsets[k] + span, pcm.size());
                int changes = 0;
                for (size_t i = onsets[k] + 1; i <= onsets[k] + span; ++i)
                    changes += (pcm[i] < 0) != (pcm[i - 1] < 0);
                EXPECT_NEAR(changes * 50.0, ClickHz(k + 1), 150);
            }
            // Between the marks the sound must stay below 300, so the talkers' voice is absent.
            EXPECT_LT(loudest, 300);
        }
    }
    // The marks replace the talkers' voice and need real media.
    EXPECT_TRUE(Run("beep.crd", "--sync-marks --beep --duration 1").empty());
    EXPECT_TRUE(Run("fast.crd", "--sync-marks --fast --duration 1").empty());
}
