/*
 * Turns the byte stream from the player's connection into audio packets and hands them to the
 * mixer and the decoders through the Services callbacks, and also parses the mixer's command line.
 * Bytes are appended to FRecvStream by ReadEvent or Receive; PacketLoop then walks whole packets
 * from the offset FStreamStart. Dispatch applies commands and codec switches, and
 * ProcessAudioPacket decodes each frame into PCM. Consumed bytes are dropped at the end of each
 * loop. The first read event and any read while AcceptPacket is false only discard what waits.
 */
#include "PacketReceiver.h"

#include "ByteOrder.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <utility>

namespace qrv {

namespace {

constexpr int32_t DefaultPort = 803;     // the port when argument 3 is not a number
constexpr int32_t DefaultAudioCodec = 3; // Speex wideband

// The formats the form holds before any codec type is selected: input PCM at 22050 Hz and
// output MPEG Layer-3, the pair of codec type 1 the other way round. The mixer cannot
// play MPEG Layer-3, so a codec type outside 0 to 4 on the command line leaves it unable
// to start.
TCodecFormatRecords DesignTimeFormats()
{
    // When codec type 1 has no records, both formats stay value-initialised.
    TCodecFormatRecords formats{};
    if (auto mp3 = CodecFormatRecords(1)) {
        formats.Input = mp3->Output;
        formats.Output = mp3->Input;
    }
    return formats;
}

// Longer results are cut at 127 characters by snprintf.
std::string Format(const char* pattern, int value)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

// Reads the fixed header fields at fixed offsets through byte 15, so `at` must hold at least the
// header's bytes; the 16- and 32-bit fields go through LoadU16 and LoadU32.
TAudioPacketHeader TAudioPacketHeader::Read(const uint8_t* at)
{
    TAudioPacketHeader header;
    header.Marker = at[0];
    header.AudioCodec = at[1];
    header.DataSize = LoadU16(at + 2);
    header.SyncTag = LoadU16(at + 4);
    header.SyncTime = LoadU32(at + 6);
    header.ChannelID = at[10];
    header.PacketCount = at[11];
    header.UserData = LoadU32(at + 12);
    return header;
}

TPacketReceiver::TPacketReceiver(Services services, int32_t playerWnd, int32_t audioCodec)
    : FServices(std::move(services)),
      FReceiveBuffer(MAX_RECEIVE_BUFFER_SIZE),
      FPlayerWnd(playerWnd),
      FAudioCodec(audioCodec),
      FCurrentFormats(DesignTimeFormats())
{
    FRecvStream.reserve(2 * MAX_RECEIVE_BUFFER_SIZE);
}

// Returns 1 for a codec with no records and keeps the previous formats; returns 0 once they are
// replaced.
int TPacketReceiver::SelectCodecFormats(int32_t codec)
{
    const auto formats = CodecFormatRecords(codec);
    if (!formats)
        return 1;
    FCurrentFormats = *formats;
    return 0;
}

// Dispatch calls this only for codec bytes 2 to 4. Each of those sets the Speex mode to codec - 2,
// so codec 3 gives mode 1.
void TPacketReceiver::ChangeCodec(int32_t codec)
{
    FAudioCodec = codec;
    SelectCodecFormats(FAudioCodec);
    if (FAudioCodec >= 2 && FAudioCodec <= 4)
        FServices.Decoder->SetSpeexMode(static_cast<uint8_t>(FAudioCodec - 2));
    FServices.Mixer->SetInputFormat(FCurrentFormats.Input);
    FServices.Mixer->SetOutputFormat(FCurrentFormats.Output);
    // The channels change format; the sound device is not closed and opened again, which
    // would hold this thread for tens of milliseconds per switch.
    FServices.Mixer->SwitchFormats();
    Debug(Format("[CXMIXER] Codec Change : AudioCodec=%d", FAudioCodec));
}

// The checks run in this order: the first event, then the AcceptPacket gate, then the size limit.
// In each of those cases the waiting bytes are read and thrown away, so the socket does not keep
// signalling them.
TReadOutcome TPacketReceiver::ReadEvent(size_t waiting, const ReadFunction& read)
{
    if (!FFirstRead) {
        FFirstRead = true;
        DiscardWaiting(waiting, read);
        DebugOut("Defer Start Timer Enabled...");
        return TReadOutcome::DeferStarted;
    }
    if (!AcceptPacket) {
        DiscardWaiting(waiting, read);
        DebugOut("AcceptPacket = False");
        return TReadOutcome::NotAccepting;
    }
    if (waiting > MAX_RECEIVE_BUFFER_SIZE) {
        DiscardWaiting(waiting, read);
        DebugOut("RcvSize > MAX_RECEIVE_BUFFER_SIZE");
        return TReadOutcome::TooMuchWaiting;
    }
    // The clamp keeps a read callback that reports more than the buffer from reaching past
    // FReceiveBuffer. With no callback, nothing is appended but the loop still runs over what is
    // buffered.
    const size_t got = read ? std::min(read(FReceiveBuffer.data(), MAX_RECEIVE_BUFFER_SIZE), MAX_RECEIVE_BUFFER_SIZE) : 0;
    FRecvStream.insert(FRecvStream.end(), FReceiveBuffer.begin(), FReceiveBuffer.begin() + static_cast<std::ptrdiff_t>(got));
    PacketLoop();
    return TReadOutcome::Processed;
}

void TPacketReceiver::DiscardWaiting(size_t waiting, const ReadFunction& read)
{
    if (!read)
        return;
    // A read that returns 0 ends the loop, so a socket holding fewer bytes than it reported cannot
    // spin here forever.
    while (waiting > 0) {
        const size_t got = read(FReceiveBuffer.data(), std::min(waiting, FReceiveBuffer.size()));
        if (got == 0)
            break;
        waiting -= std::min(got, waiting);
    }
}

void TPacketReceiver::Receive(std::span<const uint8_t> bytes)
{
    FRecvStream.insert(FRecvStream.end(), bytes.begin(), bytes.end());
    PacketLoop();
}

void TPacketReceiver::PacketLoop()
{
    try {
        // A partial header stays buffered until the next read event completes it.
        while (StreamSize() >= AudioHeaderSize) {
            const uint8_t* front = FRecvStream.data() + FStreamStart;
            const TAudioPacketHeader header = TAudioPacketHeader::Read(front);
            if (header.Marker != AudioDataMarker && header.Marker != AudioCommandMarker) {
                EmptyStream();
                Log("Header is invalid.");
                Debug("[CXMIXER] Header is invalid.");
                break;
            }
            // A data packet with no payload is skipped as just its header.
            if (header.Marker == AudioDataMarker && header.DataSize == 0) {
                Consume(AudioHeaderSize);
                continue;
            }
            // Once a full buffer's worth is queued, everything buffered is dropped instead of
            // being parsed.
            if (StreamSize() >= MAX_RECEIVE_BUFFER_SIZE) {
                EmptyStream();
                Debug("[CXMIXER] Stream size invalid.");
                Log("Stream size invalid.");
                break;
            }
            if (header.DataSize >= MAX_RECEIVE_BUFFER_SIZE) {
                EmptyStream();
                Debug("[CXMIXER] DataSize invalid.");
                Log("DataSize invalid.");
                break;
            }
            // For a DataSize of 40, the packet needs AudioHeaderSize + 40 bytes. With fewer
            // buffered, the loop stops and keeps the bytes for the next read.
            const size_t packetBytes = AudioHeaderSize + header.DataSize;
            if (StreamSize() < packetBytes)
                break;

            bool leave = false;
            // Dispatch sets `leave` after it has emptied the stream. Consume then clamps against
            // the empty stream and leaves it empty.
            Dispatch(header, front + AudioHeaderSize, leave);
            Consume(packetBytes);
            if (leave)
                break;
        }
    } catch (const std::exception& error) {
        DebugOut(error.what());
        EmptyStream();
        Log(std::string("Error : Play ") + error.what());
    } catch (...) {
        DebugOut("Unknown exception");
        EmptyStream();
        Log("Error : Play Unknown exception");
    }
    // Move what is left to the front, so the stream never holds consumed bytes between
    // read events.
    if (FStreamStart > 0) {
        FRecvStream.erase(FRecvStream.begin(), FRecvStream.begin() + static_cast<std::ptrdiff_t>(FStreamStart));
        FStreamStart = 0;
    }
}

void TPacketReceiver::Dispatch(const TAudioPacketHeader& header, const uint8_t* payload, bool& leave)
{
    // Gain and speed commands are handled before the codec byte is checked, so they act whatever
    // codec the header carries.
    if (header.Marker == AudioCommandMarker && header.PacketCount == CXCommandChannelGain) {
        FServices.Mixer->SetChannelGain(header.ChannelID, header.UserData);
        return;
    }
    if (header.Marker == AudioCommandMarker && header.PacketCount == CXCommandSpeed) {
        FServices.Mixer->SetSpeed(header.UserData);
        return;
    }
    if (header.AudioCodec < 2 || header.AudioCodec > 4)
        return; // 0 and 1: consumed unplayed; 5 and above: ignored
    // The switch happens before the command switch, so a start or stop command carrying a new
    // codec byte also changes the formats.
    if (header.AudioCodec != FAudioCodec)
        ChangeCodec(header.AudioCodec);

    if (header.Marker == AudioCommandMarker) {
        const int command = header.PacketCount;
        switch (command) {
        case static_cast<int>(TCXCommand::cxStartMixer):
            if (!FServices.Mixer->Started())
                FServices.Mixer->StartMixer();
            break;
        case static_cast<int>(TCXCommand::cxStopMixer):
            if (FServices.Mixer->Started())
                FServices.Mixer->ClearMixer();
            break;
        case static_cast<int>(TCXCommand::cxStopChannel):
            Debug(Format("[CXMIXER] CXCommand Stop Channel=%d", header.ChannelID));
            FServices.Mixer->StopChannel(header.ChannelID);
            break;
        default:
            Debug(Format("[CXMIXER] CXCommand UnRegistered=%d", command));
            break;
        }
        return;
    }

    // Too many frames in one packet drops everything buffered and ends the loop.
    if (header.PacketCount > MaxPacketFrames) {
        EmptyStream();
        Log("PacketCount invalid.");
        leave = true;
        return;
    }
    ProcessAudioPacket(header, payload);
}

void TPacketReceiver::ProcessAudioPacket(const TAudioPacketHeader& header, const uint8_t* payload)
{
    // The lock is held for the whole packet: all its frames and the timing report.
    std::lock_guard lock(FPacketLock);
    try {
        const int channel = header.ChannelID;
        const size_t dataSize = header.DataSize;
        // The payload in a buffer of its own, exactly its size: the frames are walked in
        // it, so a frame can never reach into the next packet's bytes.
        const std::unique_ptr<uint8_t[]> ownPayload(new uint8_t[std::max<size_t>(dataSize, 1)]);
        std::memcpy(ownPayload.get(), payload, dataSize);
        payload = ownPayload.get();
        TPacketFrames frames(payload, dataSize);
        // WM_AUDIO_FRAME is posted for every frame walked, including empty frames and frames that
        // failed to decode. This lets the player count frames by the header's SyncTime and
        // UserData.
        for (int frame = 0; frame < header.PacketCount; ++frame) {
            // A length byte that claims more than the payload holds ends the packet here.
            const uint8_t* data = nullptr;
            uint8_t length = 0;
            if (!frames.Next(data, length)) {
                Debug(Format("[CXMIXER] Frame beyond DataSize - Channel : %d", channel));
                break;
            }
            if (length > 0) {
                uint32_t pcmBytes = 0;
                const uint8_t* pcm = nullptr;
                if (FServices.Decoder->DecodeFrame(channel, data, length, pcmBytes, pcm))
                    FServices.Mixer->WritePCM(channel, pcm, pcmBytes);
                else
                    Debug(Format("[CXMIXER] Decode Fail - Channel : %d", channel));
            }
            Post(WM_AUDIO_FRAME, header.SyncTime, header.UserData);
        }
        // Timing is reported once per packet, after its frames. Without a TickCount service, 0 is
        // reported as the arrival time. An exception inside the frames skips this report.
        const uint32_t now = FServices.TickCount ? FServices.TickCount() : 0;
        if (FServices.QueueTiming)
            FServices.QueueTiming(header.SyncTime, header.SyncTag, now);
    } catch (...) {
        // A failure inside one packet loses that packet's remaining frames only.
    }
}

void TPacketReceiver::EmptyStream()
{
    FRecvStream.clear();
    FStreamStart = 0;
}

void TPacketReceiver::Consume(size_t count)
{
    // With 100 bytes buffered and a start of 60, consuming 40 reaches 100, and the stream is
    // emptied.
    FStreamStart = std::min(FStreamStart + count, FRecvStream.size());
    if (FStreamStart == FRecvStream.size())
        EmptyStream();
}

void TPacketReceiver::DebugOut(std::string_view text) const
{
    // This prefix differs from the "[CXMIXER]" used by direct Debug calls.
    Debug("[CXMixer] " + std::string(text));
}

void TPacketReceiver::Log(const std::string& text) const
{
    if (FServices.Log)
        FServices.Log->WriteLog(text, false);
}

void TPacketReceiver::Debug(const std::string& line) const
{
    if (FServices.Debug)
        FServices.Debug(line);
}

void TPacketReceiver::Post(uint32_t msg, uint32_t wParam, uint32_t lParam) const
{
    // A PlayerWnd of -1 is cast to 0xFFFFFFFF here.
    if (FServices.Post)
        FServices.Post(static_cast<uint32_t>(FPlayerWnd), msg, wParam, lParam);
}

// Allows one leading '+', and from_chars handles a leading '-'. "+42" gives 42 and "-7" gives -7.
// "+-7", an empty string, leading spaces, trailing characters such as "12a", and values outside
// int32 all fail and leave `value` unchanged.
bool ParseDecimalInt32(const std::string& text, int32_t& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last || (first != text.data() && *first == '-'))
        return false;
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, 10);
    if (error != std::errc() || end != last)
        return false;
    value = parsed;
    return true;
}

TMixerArguments ParseMixerArguments(const std::vector<std::string>& arguments)
{
    TMixerArguments result;
    // With fewer than three arguments, every field keeps TMixerArguments' own defaults.
    if (arguments.size() < 3)
        return result;
    // Each argument falls back on its own: a bad handle gives -1, a bad codec gives 3 and a bad
    // port gives 803, while the others keep their parsed values.
    if (!ParseDecimalInt32(arguments[0], result.PlayerWnd))
        result.PlayerWnd = -1;
    if (!ParseDecimalInt32(arguments[1], result.AudioCodec))
        result.AudioCodec = DefaultAudioCodec;
    if (!ParseDecimalInt32(arguments[2], result.Port))
        result.Port = DefaultPort;
    return result;
}

} // namespace qrv
