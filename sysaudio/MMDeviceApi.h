#pragma once

// The endpoint back-end of the system volume: the sound server's default output (sink) and
// input (source) with their volume and mute, over libpulse, which PulseAudio serves and so
// does PipeWire's pulse service.
//
// Threads. libpulse runs on its own thread (a threaded main loop). The server's answers and
// its change events are handled there and only update a snapshot of the devices, under a
// short lock, and call the notify function given at construction when the default sink's or
// source's volume or mute changed. Every public call is made from one owner thread (the
// window thread) and returns within a bounded time: reads come from the snapshot without
// asking the server, writes wait at most ReplyTimeoutMs for the server's answer. After a
// write went unanswered the server counts as stalled and later writes fail at once, until
// the server answers again (a refresh the owner's poll asks for), so a server that hangs
// costs the owner one timeout, not one per call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

// The two directions of sound, numbered as the system volume's callers number them.
enum class EDataFlow { eRender = 0, eCapture = 1 };

// One sink or source.
struct TEndpointInfo {
    std::string Id;          // the server's name of the device: unique, stable
    std::string Name;        // its description, for people
    uint32_t Index = 0;      // the server's index
    uint32_t Volume = 0;     // average of the channels' volumes, 0 .. VolumeNorm (and above when amplified)
    uint8_t Channels = 0;
    bool Muted = false;
};

// What the back-end knows about the server, as of its last answer.
struct TEndpointSnapshot {
    bool Connected = false;          // the connection is ready
    std::string DefaultSink;         // Id of the default sink, empty when there is none
    std::string DefaultSource;       // Id of the default recording source, empty when there is none
    std::vector<TEndpointInfo> Sinks;   // the default sink first, then the others by index
    std::vector<TEndpointInfo> Sources; // recording sources (monitors of sinks left out), the default first
    uint64_t Generation = 0;         // counts the snapshots published

    const TEndpointInfo* DefaultDevice(EDataFlow flow) const
    {
        const auto& list = flow == EDataFlow::eRender ? Sinks : Sources;
        return list.empty() ? nullptr : &list.front();
    }
};

// The server's 100 % volume, in its units.
inline constexpr uint32_t VolumeNorm = 0x10000;

// A volume in server units as a scalar of 0.0 to 1.0 (amplification above 100 % reads as 1.0).
double VolumeScalar(uint32_t volume);
// A percentage 0..100 of a volume scalar, to the nearest integer with halves to even.
int ScalarToPercent(double scalar);

class TPulseEndpoints {
public:
    // How long a call waits for the server's answer, in ms.
    static constexpr int ReplyTimeoutMs = 150;

    // `notify` runs on libpulse's thread when the default device of a flow changed its
    // volume or mute; it must only hand the news on (post a message) and return.
    explicit TPulseEndpoints(std::function<void(EDataFlow)> notify);
    ~TPulseEndpoints();
    TPulseEndpoints(const TPulseEndpoints&) = delete;
    TPulseEndpoints& operator=(const TPulseEndpoints&) = delete;

    // Connects to the server PULSE_SERVER (or libpulse's default) names, without starting
    // one, and waits up to `waitMs` for the first snapshot. True when it came.
    bool Connect(int waitMs);
    // When the connection failed or ended, starts a new one and returns at once; when the
    // server is stalled, asks it for a refresh. For the owner's periodic poll.
    void Revive();

    TEndpointSnapshot Snapshot() const;
    bool Stalled() const;

    // Set the volume (scalar 0.0..1.0, every channel alike) or the mute of the device `id`,
    // and wait for the server's answer. True when the server confirmed it.
    bool SetVolume(EDataFlow flow, const std::string& id, double scalar);
    bool SetMute(EDataFlow flow, const std::string& id, bool mute);
    // Mutes or unmutes every device of the flow; true when the last one was confirmed.
    bool SetAllMute(EDataFlow flow, bool mute);

    struct TState;

private:
    std::shared_ptr<TState> m_state;
};

} // namespace qrv
