// The Zentro library over libavcodec's H.264 decoder.
//
// Every channel number 0..255 has a fixed slot with its own lock, decoder context and
// converter, so channels never share state and a call on one channel never waits for
// another.
//
// A channel decodes on FrameThreads frame threads: each frame is decoded on a thread of its
// own while the next one starts, as far as its references allow. The recordings carry one
// slice per frame, so slice threads would give nothing; frame threads are what lets the
// frames between a key frame and a seek's target (ZTDecoderSkip) decode on both cores. Frame
// threads hand each picture out only when the following frames have been given, so
// ZTDecoder, which must answer the frame's own picture, follows the frame with empty access
// units (a lone delimiter, which changes no decoding state) until the picture comes out.
// Each packet carries a serial number as its time stamp, and only the picture stamped with
// the frame's own number is written. A stream that makes the decoder hold pictures back
// for reordering (B-frames, which the recordings never carry) would never hand its pictures
// out that way: the channel then falls back to a single thread with low delay, where every
// frame yields its picture at once, and decodes again from the next key frame.

#include "Zentro.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int32_t ChannelCount = 256;
constexpr int32_t MaxSide = 16384;
// Frame threads per channel: the machines the player runs on have two cores or more; a third
// thread on two cores only adds switching (measured: bench_seek).
constexpr int FrameThreads = 2;
// An access unit delimiter: an access unit without a picture, to push pictures out.
constexpr uint8_t EmptyAccessUnit[] = {0, 0, 0, 1, 0x09, 0xf0};

struct Channel {
    std::mutex Lock;
    AVCodecContext* Context = nullptr;
    AVPacket* Packet = nullptr;
    AVFrame* Frame = nullptr;
    SwsContext* Converter = nullptr;
    std::vector<uint8_t> Picture; // the converted picture, top row first, before the flip
    int32_t Width = 0;
    int32_t Height = 0;
    int Threads = 1;
    int64_t Serial = 0; // time stamp of the last packet given

    bool Open() const { return Context != nullptr; }

    void Close()
    {
        sws_freeContext(Converter);
        Converter = nullptr;
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        avcodec_free_context(&Context);
        std::vector<uint8_t>().swap(Picture);
        Width = 0;
        Height = 0;
        Serial = 0;
    }
};

// Never destroyed, so that a channel closed from another static object's destructor at
// exit still finds its slot.
std::array<Channel, ChannelCount>& Channels()
{
    static auto* channels = new std::array<Channel, ChannelCount>();
    return *channels;
}

// libavcodec reports every damaged payload on standard error; the player's damaged
// recordings would flood it. Its messages are kept only when QRV_DEBUG is set.
void QuietLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("QRV_DEBUG") == nullptr)
            av_log_set_level(AV_LOG_QUIET);
    });
}

// Opens the decoder on `threads` frame threads; one thread decodes with low delay.
bool OpenDecoder(Channel& ch, int threads)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr)
        return false;
    avcodec_free_context(&ch.Context);
    ch.Context = avcodec_alloc_context3(codec);
    if (ch.Context == nullptr)
        return false;
    ch.Context->thread_count = threads;
    ch.Context->thread_type = FF_THREAD_FRAME;
    if (threads == 1)
        ch.Context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ch.Context->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(ch.Context, codec, nullptr) < 0)
        return false;
    ch.Threads = threads;
    ch.Serial = 0;
    return true;
}

bool OpenChannel(Channel& ch, int32_t width, int32_t height, int threads)
{
    if (!OpenDecoder(ch, threads))
        return false;
    ch.Packet = av_packet_alloc();
    ch.Frame = av_frame_alloc();
    if (ch.Packet == nullptr || ch.Frame == nullptr)
        return false;
    ch.Width = width;
    ch.Height = height;
    return true;
}

// Converts the decoded frame to blue-green-red at the channel's size (scaling when the
// stream's size differs) and writes it to `output` bottom row first: exactly
// width x height x 3 bytes, nothing beyond.
bool WritePicture(Channel& ch, const AVFrame& frame, uint8_t* output)
{
    if (frame.width <= 0 || frame.height <= 0)
        return false;
    ch.Converter = sws_getCachedContext(ch.Converter, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                        ch.Width, ch.Height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                        nullptr);
    if (ch.Converter == nullptr)
        return false;

    // The converter may write a little past the end of a row, so it works on its own
    // buffer with aligned, padded rows; only whole rows are then copied to `output`.
    const size_t row = static_cast<size_t>(ch.Width) * 3;
    const size_t stride = (row + 63) / 64 * 64;
    const size_t needed = stride * static_cast<size_t>(ch.Height) + 64;
    if (ch.Picture.size() < needed)
        ch.Picture.resize(needed);

    uint8_t* planes[4] = {ch.Picture.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(ch.Converter, frame.data, frame.linesize, 0, frame.height, planes, strides) != ch.Height)
        return false;

    for (int32_t y = 0; y < ch.Height; ++y)
        std::memcpy(output + static_cast<size_t>(y) * row, ch.Picture.data() + static_cast<size_t>(ch.Height - 1 - y) * stride,
                    row);
    return true;
}

bool ValidChannel(int32_t channel) { return channel >= 0 && channel < ChannelCount; }

// Gives the decoder one packet stamped `stamp` and takes every picture it has ready: the
// one stamped `wanted` is written to `output` (when both are given) unless it decoded only
// in part; the others are dropped. Answers the send's result; `written` tells whether the
// wanted picture was written.
int SendPacket(Channel& ch, const uint8_t* data, int32_t size, int64_t stamp, int64_t wanted, uint8_t* output,
               bool& written)
{
    if (av_new_packet(ch.Packet, size) < 0)
        return AVERROR(ENOMEM);
    // av_new_packet adds the zeroed padding the bitstream reader needs after the data.
    std::memcpy(ch.Packet->data, data, static_cast<size_t>(size));
    ch.Packet->pts = stamp;
    const int sent = avcodec_send_packet(ch.Context, ch.Packet);
    av_packet_unref(ch.Packet);
    while (avcodec_receive_frame(ch.Context, ch.Frame) == 0) {
        // A picture that decoded only in part (damaged or cut-short payload, missing
        // reference) is not shown.
        const bool damaged = ch.Frame->decode_error_flags != 0 || (ch.Frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        if (output != nullptr && ch.Frame->pts == wanted && !damaged && WritePicture(ch, *ch.Frame, output))
            written = true;
        av_frame_unref(ch.Frame);
    }
    return sent;
}

// Decodes one access unit on `channel`; writes its picture to `output` unless that is null.
// With an output, answers 1 when the frame's picture was written; without one, when the
// decoder took the frame (it may still be decoding: a damage shows in the pictures after it).
int32_t DecodeFrame(int32_t channel, const uint8_t* data, int32_t size, uint8_t* output)
{
    try {
        if (!ValidChannel(channel) || data == nullptr || size <= 0)
            return 0;
        Channel& ch = Channels()[static_cast<size_t>(channel)];
        std::lock_guard<std::mutex> lock(ch.Lock);
        if (!ch.Open())
            return 0;

        const int64_t stamp = ++ch.Serial;
        bool written = false;
        // Frames before a picture asked for are references or nothing: those that nothing
        // refers to need not be decoded at all.
        ch.Context->skip_frame = output == nullptr ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int sent = SendPacket(ch, data, size, stamp, stamp, output, written);
        if (output == nullptr)
            return sent >= 0 ? 1 : 0;

        bool failed = sent < 0;
        // The empty access units hold no picture; the decoder takes them as such only while
        // it skips frames without one.
        ch.Context->skip_frame = AVDISCARD_NONREF;
        for (int push = 1; push < ch.Threads && !written; ++push)
            failed |= SendPacket(ch, EmptyAccessUnit, sizeof EmptyAccessUnit, ++ch.Serial, stamp, output, written) < 0;
        ch.Context->skip_frame = AVDISCARD_DEFAULT;
        if (!written && !failed && ch.Threads > 1 && ch.Context->has_b_frames > 0)
            OpenDecoder(ch, 1); // pictures held back for reordering: see the top of the file
        return written ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

extern "C" {

ZENTRO_API int32_t DecChannelCreation(int32_t channel, int32_t width, int32_t height, int32_t mode, int32_t /*flag*/)
{
    try {
        if (!ValidChannel(channel) || width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
            return 0;
        QuietLibraryLog();
        Channel& ch = Channels()[static_cast<size_t>(channel)];
        std::lock_guard<std::mutex> lock(ch.Lock);
        ch.Close(); // an open channel is opened afresh
        if (!OpenChannel(ch, width, height, mode == 0 ? 1 : FrameThreads)) {
            ch.Close();
            return 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

ZENTRO_API int32_t ZTDecoder(int32_t channel, const uint8_t* data, int32_t size, uint8_t* output)
{
    return output == nullptr ? 0 : DecodeFrame(channel, data, size, output);
}

ZENTRO_API int32_t ZTDecoderSkip(int32_t channel, const uint8_t* data, int32_t size)
{
    return DecodeFrame(channel, data, size, nullptr);
}

ZENTRO_API int32_t DecChannelEnd(int32_t channel)
{
    try {
        if (!ValidChannel(channel))
            return 0;
        Channel& ch = Channels()[static_cast<size_t>(channel)];
        std::lock_guard<std::mutex> lock(ch.Lock);
        const bool wasOpen = ch.Open();
        ch.Close();
        return wasOpen ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
