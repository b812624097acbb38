#pragma once

// TwAudioMixer and TwAudioMixerLine: one mixer device, one of its destination lines and that
// destination's source lines, with each line's volume and mute, over ALSA's simple mixer.
//
// How ALSA maps onto the mixer model. A mixer device is a control device of ListMixerDevices
// (WaveDevices.h). It has two destinations: 0, the speakers, whose line is the "Master"
// element and whose sources are the other playback elements ("PCM" is the wave-output
// source); and 1, the recording, whose line is the "Capture" element and whose sources are
// the other capture elements. A destination whose element is missing (a card without
// Master) still exists, with no controls. A line's volume control is the element's volume of
// its direction, its mute control the element's switch (a switch that is off is muted).
//
// Threads: one owner thread. Change events come from the mixer's poll descriptors: the owner
// watches PollDescriptors() and calls HandleEvents() when one is readable; the events run
// inside that call.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _snd_mixer;
struct _snd_mixer_elem;

namespace qrv {

enum TMixerControlType : uint8_t { mcVolume = 0, mcMute = 1, mcSelect = 2, mcMix = 3, mcBoost = 4 };
using TMixerControls = uint8_t; // a set of TMixerControlType, one bit each

inline constexpr bool HasControl(TMixerControls set, TMixerControlType kind) { return (set >> kind) & 1u; }

// Line component kinds (index in the component table): the ones the system volume uses.
inline constexpr int ComponentDstSpeakers = 4;
inline constexpr int ComponentDstVoiceIn = 8;
inline constexpr int ComponentSrcWaveOut = 17;
// Line target kinds.
inline constexpr int TargetUndefined = 0, TargetWaveOut = 1, TargetWaveIn = 2;

// The result code a volume or mute call starts from: "invalid control".
inline constexpr int MixerErrInvalidControl = 1025;

// MulDiv: a * b / c to the nearest integer (halves away from zero); -1 when c is 0.
int64_t MulDiv(int64_t a, int64_t b, int64_t c);

class TwAudioMixer;

struct TMixerControlInfo {
    uint32_t ControlId = 0;
    long Minimum = 0;
    long Maximum = 0;
};

class TwAudioMixerLine {
public:
    // `sourceIndex` -1 is the destination line itself.
    TwAudioMixerLine(TwAudioMixer& mixer, int sourceIndex);

    void Refresh(int sourceIndex);

    int SourceIndex() const { return FSourceIndex; }
    const std::string& Name() const { return FName; }
    int TargetKind() const { return FTargetKind; }
    int ComponentKind() const { return FComponentKind; }
    uint32_t LineId() const { return FLineId; }
    TMixerControls Controls() const { return FControls; }
    int LastError() const { return FLastError; }
    const TMixerControlInfo& ControlInfo(TMixerControlType kind) const { return FControlInfo[kind]; }

    // 0..100, or -1 without a volume control or when it cannot be read.
    int GetLineVolume();
    // Clamps to 0..100; nothing without a volume control.
    void SetLineVolume(int percent);
    // Nothing without a mute control.
    void SetLineMute(bool mute);
    // The kind of the control `id` among this line's controls.
    bool FindControl(uint32_t id, TMixerControlType& kind) const;

private:
    friend class TwAudioMixer;
    TwAudioMixer& FMixer;
    int FSourceIndex = -1;
    std::string FName;
    int FTargetKind = TargetUndefined;
    int FComponentKind = 0;
    uint32_t FLineId = 0;
    int FLastError = 0;
    TMixerControls FControls = 0;
    std::array<TMixerControlInfo, 5> FControlInfo{};
    _snd_mixer_elem* FElement = nullptr;
    bool FCapture = false;
};

class TwAudioMixer {
public:
    // `cardsOnly`: use only the sound cards, not a sound-server plugin behind "default"
    // (the system volume does that when it talks to the server itself).
    explicit TwAudioMixer(bool cardsOnly = false);
    ~TwAudioMixer();
    TwAudioMixer(const TwAudioMixer&) = delete;
    TwAudioMixer& operator=(const TwAudioMixer&) = delete;

    int MixerCount() const;
    int GetMixerNames(std::vector<std::string>& names) const;
    int GetDestinationNames(std::vector<std::string>& names) const;

    int MixerID() const { return FMixerID; }
    void SetMixerID(int id);
    std::string MixerName() const { return FProductName; }
    void SetMixerName(const std::string& name);
    int DestinationID() const { return FDestinationID; }
    void SetDestinationID(int id);
    std::string DestinationName() const;
    void SetDestinationName(const std::string& name);

    // 0 when no mixer is open.
    int DestinationCount() const;
    TwAudioMixerLine* Destination() { return FDestination.get(); }
    int SourceCount() const { return static_cast<int>(FSources.size()); }
    TwAudioMixerLine* Source(int index);
    // 0 when the open worked, else a negative error code.
    int OpenResult() const { return FOpenResult; }

    std::function<void(TwAudioMixer& sender, TwAudioMixerLine& line)> OnLineChange;
    std::function<void(TwAudioMixer& sender, TwAudioMixerLine& line, TMixerControlType kind)> OnControlChange;

    // The descriptors to watch for change events; empty when no mixer is open.
    std::vector<int> PollDescriptors() const;
    // Reads the events waiting and raises OnLineChange / OnControlChange for them.
    void HandleEvents();

private:
    friend class TwAudioMixerLine;
    void Open(bool full);
    void Close();
    void ElementChanged(_snd_mixer_elem* element, unsigned mask);
    // The simple elements of the direction, in the mixer's order.
    std::vector<_snd_mixer_elem*> Elements(bool capture) const;
    static int ElementCallback(_snd_mixer_elem* element, unsigned int mask);
    static int MixerCallback(_snd_mixer* mixer, unsigned int mask, _snd_mixer_elem* element);

    bool FCardsOnly = false;
    int FMixerID = 0;
    int FDestinationID = 0;
    std::string FProductName;
    int FOpenResult = -1;
    _snd_mixer* FHandle = nullptr;
    std::unique_ptr<TwAudioMixerLine> FDestination;
    std::vector<std::unique_ptr<TwAudioMixerLine>> FSources;
    bool FRebuildPending = false;
};

} // namespace qrv
