/*
 * Maps a legacy mixer API onto ALSA simple mixer elements. TwAudioMixer opens one control device,
 * picked by mixer id in the order of ListMixerDevices (without "default" when cardsOnly), and
 * offers two fixed destinations, "Master" for playback and "Capture" for recording. For the chosen
 * destination it holds a destination line (index -1) and one source line for each other active
 * element of that direction. Each TwAudioMixerLine maps a 0..100 percent onto its element's volume
 * range and a mute onto its switch. Callbacks installed at open mark the lines for rebuilding when
 * elements come or go, and report value changes. HandleEvents, run when PollDescriptors'
 * descriptors are readable, dispatches them.
 */
#include "WaveMixer.h"

#include "WaveDevices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qrv {

namespace {

constexpr const char* SpeakersElement = "Master";
constexpr const char* RecordingElement = "Capture";
// Indexed by the destination id: 0 is playback and 1 is capture, the only ids that
// DestinationCount allows.
constexpr const char* DestinationNames[] = {"Master", "Capture"};
constexpr int DestinationTotal = 2;

// Source component kinds by the element's name (the component table's indexes 9..19).
int SourceComponent(const std::string& name, bool capture)
{
    struct TNamed {
        const char* Prefix;
        int Kind;
    };
    static constexpr TNamed Known[] = {
        {"PCM", ComponentSrcWaveOut}, {"Line", 11}, {"Mic", 12}, {"Synth", 13},  {"CD", 14},
        {"Phone", 15},                {"Beep", 16}, {"PC Speaker", 16}, {"Aux", 18}, {"Digital", 10},
    };
    // The first entry whose prefix starts the name wins, in table order; for example "Mic Boost"
    // gives 12.
    for (const auto& known : Known)
        if (name.rfind(known.Prefix, 0) == 0)
            return capture && known.Kind == ComponentSrcWaveOut ? 9 : known.Kind;
    return 9; // undefined source
}

std::string ElementName(snd_mixer_elem_t* element)
{
    const char* name = snd_mixer_selem_get_name(element);
    // A null name becomes empty, so the name comparisons below stay valid.
    return name != nullptr ? name : "";
}

} // namespace

// Rounds half away from zero, for example MulDiv(5, 100, 8) is 504 / 8 = 63 and MulDiv(-5, 100, 8)
// is -63. A zero divisor gives -1.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return -1;
    const int64_t product = a * b;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return negative ? -magnitude : magnitude;
}

// ---- TwAudioMixerLine -------------------------------------------------------------------

TwAudioMixerLine::TwAudioMixerLine(TwAudioMixer& mixer, int sourceIndex) : FMixer(mixer)
{
    Refresh(sourceIndex);
}

void TwAudioMixerLine::Refresh(int sourceIndex)
{
    // Everything is reset first, so a refresh that stops early leaves a line with no controls.
    FSourceIndex = sourceIndex;
    FName.clear();
    FElement = nullptr;
    FControls = 0;
    FControlInfo = {};
    const int destination = FMixer.FDestinationID;
    FCapture = destination == 1;
    FTargetKind = FCapture ? TargetWaveIn : TargetWaveOut;
    // The destination goes in the high 16 bits and the source index in the low 16, with -1 stored
    // as 0xFFFF; for example destination 1 and source 3 give 0x10003.
    FLineId = (static_cast<uint32_t>(destination) << 16) | static_cast<uint16_t>(sourceIndex < 0 ? 0xFFFF : sourceIndex);
    if (FMixer.FHandle == nullptr) {
        FLastError = 2; // no mixer: "bad device id"
        FTargetKind = TargetUndefined;
        return;
    }
    if (sourceIndex < 0) {
        FName = DestinationNames[destination];
        FComponentKind = FCapture ? ComponentDstVoiceIn : ComponentDstSpeakers;
        // The loop does not stop at a match, so the last element bearing the destination's name is
        // used.
        for (snd_mixer_elem_t* element : FMixer.Elements(FCapture))
            if (ElementName(element) == FName)
                FElement = element;
    } else {
        const auto sources = FMixer.Elements(FCapture);
        // The same filter that Open uses to count the sources, so that index i here is Open's i-th
        // source.
        std::vector<snd_mixer_elem_t*> others;
        for (snd_mixer_elem_t* element : sources)
            if (ElementName(element) != DestinationNames[destination])
                others.push_back(element);
        if (sourceIndex >= static_cast<int>(others.size())) {
            FLastError = 1024; // invalid line
            return;
        }
        FElement = others[static_cast<size_t>(sourceIndex)];
        FName = ElementName(FElement);
        FComponentKind = SourceComponent(FName, FCapture);
    }
    FLastError = 0;
    if (FElement == nullptr)
        return; // the line exists without controls (a card without Master)
    long minimum = 0;
    long maximum = 0;
    const bool volume = FCapture ? snd_mixer_selem_has_capture_volume(FElement) != 0
                                 : snd_mixer_selem_has_playback_volume(FElement) != 0;
    if (volume) {
        if (FCapture)
            snd_mixer_selem_get_capture_volume_range(FElement, &minimum, &maximum);
        else
            snd_mixer_selem_get_playback_volume_range(FElement, &minimum, &maximum);
        // A volume control exists only when its range has a nonzero span, which the percent
        // mapping divides by.
        if (maximum > minimum) {
            FControls |= 1u << mcVolume;
            // Control ids are the line id times 8 plus the kind, which is how FindControl maps an
            // id back to a kind.
            FControlInfo[mcVolume] = {FLineId * 8 + mcVolume, minimum, maximum};
        }
    }
    const bool mute = FCapture ? snd_mixer_selem_has_capture_switch(FElement) != 0
                               : snd_mixer_selem_has_playback_switch(FElement) != 0;
    if (mute) {
        FControls |= 1u << mcMute;
        FControlInfo[mcMute] = {FLineId * 8 + mcMute, 0, 1};
    }
}

int TwAudioMixerLine::GetLineVolume()
{
    // The error is set in advance, so an early return for a missing control leaves it set.
    FLastError = MixerErrInvalidControl;
    if (!HasControl(FControls, mcVolume) || FElement == nullptr)
        return -1;
    long value = 0;
    // Only the front-left channel is read and taken as the line's level.
    const int result = FCapture ? snd_mixer_selem_get_capture_volume(FElement, SND_MIXER_SCHN_FRONT_LEFT, &value)
                                : snd_mixer_selem_get_playback_volume(FElement, SND_MIXER_SCHN_FRONT_LEFT, &value);
    // ALSA returns negative error numbers; they are kept as positive values and success is 0.
    FLastError = result < 0 ? -result : 0;
    if (result < 0)
        return -1;
    // For example a range of 0..87 and a value of 44 give (4400 + 43) / 87 = 51.
    const auto& info = FControlInfo[mcVolume];
    // The range's lower end is the silent end: a card whose range starts above 0 still
    // reads 0 % at its minimum.
    return static_cast<int>(MulDiv(value - info.Minimum, 100, info.Maximum - info.Minimum));
}

void TwAudioMixerLine::SetLineVolume(int percent)
{
    FLastError = MixerErrInvalidControl;
    if (!HasControl(FControls, mcVolume) || FElement == nullptr)
        return;
    percent = std::clamp(percent, 0, 100);
    const auto& info = FControlInfo[mcVolume];
    // For example 51 % of a range 0..87 gives 0 + (4437 + 50) / 100 = 44, so a read and a write of
    // the same level agree.
    const long value = info.Minimum + static_cast<long>(MulDiv(info.Maximum - info.Minimum, percent, 100));
    const int result = FCapture ? snd_mixer_selem_set_capture_volume_all(FElement, value)
                                : snd_mixer_selem_set_playback_volume_all(FElement, value);
    FLastError = result < 0 ? -result : 0;
}

void TwAudioMixerLine::SetLineMute(bool mute)
{
    FLastError = MixerErrInvalidControl;
    if (!HasControl(FControls, mcMute) || FElement == nullptr)
        return;
    // An ALSA switch set to 1 lets sound through, so muting sets it to 0.
    const int on = mute ? 0 : 1;
    const int result = FCapture ? snd_mixer_selem_set_capture_switch_all(FElement, on)
                                : snd_mixer_selem_set_playback_switch_all(FElement, on);
    FLastError = result < 0 ? -result : 0;
}

bool TwAudioMixerLine::FindControl(uint32_t id, TMixerControlType& kind) const
{
    // Only kinds present on this line are matched, so the ids of controls it does not have never
    // resolve.
    for (uint8_t k = mcVolume; k <= mcBoost; ++k) {
        if (HasControl(FControls, static_cast<TMixerControlType>(k)) && FControlInfo[k].ControlId == id) {
            kind = static_cast<TMixerControlType>(k);
            return true;
        }
    }
    return false;
}

// ---- TwAudioMixer -----------------------------------------------------------------------

TwAudioMixer::TwAudioMixer(bool cardsOnly) : FCardsOnly(cardsOnly)
{
    SilenceAlsaErrors();
    // Opens the mixer that FMixerID currently selects, with its destination and sources.
    Open(true);
}

TwAudioMixer::~TwAudioMixer()
{
    // The lines hold element pointers owned by the handle, so they are destroyed before it is
    // closed.
    FSources.clear();
    FDestination.reset();
    Close();
}

namespace {

std::vector<TWaveDevice> Mixers(bool cardsOnly)
{
    auto devices = ListMixerDevices();
    // Removing "default" shifts the ids, so with cardsOnly mixer 0 is the first card.
    if (cardsOnly)
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [](const TWaveDevice& d) { return d.ControlName == "default"; }),
                      devices.end());
    return devices;
}

} // namespace

// The devices are listed again on every call, which opens each card's control device.
int TwAudioMixer::MixerCount() const { return static_cast<int>(Mixers(FCardsOnly).size()); }

int TwAudioMixer::GetMixerNames(std::vector<std::string>& names) const
{
    names.clear();
    for (const auto& device : Mixers(FCardsOnly))
        names.push_back(device.ProductName);
    return static_cast<int>(names.size());
}

int TwAudioMixer::GetDestinationNames(std::vector<std::string>& names) const
{
    names.clear();
    for (int i = 0; i < DestinationCount(); ++i)
        names.emplace_back(DestinationNames[i]);
    return static_cast<int>(names.size());
}

void TwAudioMixer::SetMixerID(int id)
{
    // An unchanged or out-of-range id changes nothing; any other id reopens the mixer in full.
    if (id == FMixerID || id < 0 || id >= MixerCount())
        return;
    FMixerID = id;
    Open(true);
}

void TwAudioMixer::SetMixerName(const std::string& name)
{
    // Matches exact product names; the first mixer with that name wins, and a name not found
    // changes nothing.
    if (name == FProductName)
        return;
    std::vector<std::string> names;
    GetMixerNames(names);
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end())
        SetMixerID(static_cast<int>(it - names.begin()));
}

void TwAudioMixer::SetDestinationID(int id)
{
    // There is no range check here: Open resets an out-of-range id to 0.
    if (id == FDestinationID)
        return;
    FDestinationID = id;
    Open(false);
}

std::string TwAudioMixer::DestinationName() const { return FDestination ? FDestination->Name() : std::string(); }

void TwAudioMixer::SetDestinationName(const std::string& name)
{
    std::vector<std::string> names;
    GetDestinationNames(names);
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end())
        SetDestinationID(static_cast<int>(it - names.begin()));
}

int TwAudioMixer::DestinationCount() const { return FHandle != nullptr ? DestinationTotal : 0; }

TwAudioMixerLine* TwAudioMixer::Source(int index)
{
    if (index < 0 || index >= SourceCount())
        return nullptr;
    return FSources[static_cast<size_t>(index)].get();
}

void TwAudioMixer::Close()
{
    if (FHandle != nullptr)
        snd_mixer_close(FHandle);
    FHandle = nullptr;
}

void TwAudioMixer::Open(bool full)
{
    // Source lines are always rebuilt, so pointers from Source() last only until the next Open.
    FSources.clear();
    if (full) {
        FDestination.reset();
        Close();
        FProductName.clear();
        // Stays -ENODEV when the id selects no device, and FHandle is then null.
        FOpenResult = -ENODEV;
        const auto devices = Mixers(FCardsOnly);
        if (FMixerID >= 0 && FMixerID < static_cast<int>(devices.size())) {
            const TWaveDevice& device = devices[static_cast<size_t>(FMixerID)];
            FProductName = device.ProductName;
            snd_mixer_t* handle = nullptr;
            int result = snd_mixer_open(&handle, 0);
            if (result == 0)
                result = snd_mixer_attach(handle, device.ControlName.c_str());
            if (result == 0)
                result = snd_mixer_selem_register(handle, nullptr, nullptr);
            if (result == 0) {
                snd_mixer_set_callback(handle, &TwAudioMixer::MixerCallback);
                snd_mixer_set_callback_private(handle, this);
                // Loading announces each element to the mixer callback as added, which sets
                // FRebuildPending.
                result = snd_mixer_load(handle);
            }
            // A failure at any step closes the partly built handle, leaving the mixer closed with
            // the error in FOpenResult.
            if (result < 0 && handle != nullptr) {
                snd_mixer_close(handle);
                handle = nullptr;
            }
            FHandle = handle;
            FOpenResult = result < 0 ? result : 0;
            if (FHandle != nullptr)
                for (snd_mixer_elem_t* element = snd_mixer_first_elem(FHandle); element != nullptr;
                     element = snd_mixer_elem_next(element)) {
                    // Each loaded element is routed to this mixer, so its value changes reach
                    // ElementChanged.
                    snd_mixer_elem_set_callback(element, &TwAudioMixer::ElementCallback);
                    snd_mixer_elem_set_callback_private(element, this);
                }
            // The rebuild requested during the load is dropped, as the lines are built just below.
            FRebuildPending = false; // the load announced every element as new
        }
    }
    if (FDestinationID < 0 || FDestinationID >= DestinationCount())
        FDestinationID = 0;
    // The destination object is reused across opens, not replaced; with no handle the refresh
    // leaves it with error 2.
    if (!FDestination)
        FDestination = std::make_unique<TwAudioMixerLine>(*this, -1);
    else
        FDestination->Refresh(-1);
    if (FHandle == nullptr)
        return;
    const bool capture = FDestinationID == 1;
    int count = 0;
    for (snd_mixer_elem_t* element : Elements(capture))
        if (ElementName(element) != DestinationNames[FDestinationID])
            ++count;
    for (int i = 0; i < count; ++i)
        FSources.push_back(std::make_unique<TwAudioMixerLine>(*this, i));
}

std::vector<snd_mixer_elem_t*> TwAudioMixer::Elements(bool capture) const
{
    std::vector<snd_mixer_elem_t*> elements;
    if (FHandle == nullptr)
        return elements;
    for (snd_mixer_elem_t* element = snd_mixer_first_elem(FHandle); element != nullptr;
         element = snd_mixer_elem_next(element)) {
        if (!snd_mixer_selem_is_active(element))
            continue;
        // Only active elements with a volume or a switch in the direction count, in ALSA's element
        // order.
        const bool of = capture ? (snd_mixer_selem_has_capture_volume(element) || snd_mixer_selem_has_capture_switch(element))
                                : (snd_mixer_selem_has_playback_volume(element) || snd_mixer_selem_has_playback_switch(element));
        if (of)
            elements.push_back(element);
    }
    return elements;
}

std::vector<int> TwAudioMixer::PollDescriptors() const
{
    std::vector<int> fds;
    if (FHandle == nullptr)
        return fds;
    const int count = snd_mixer_poll_descriptors_count(FHandle);
    if (count <= 0)
        return fds;
    std::vector<pollfd> polls(static_cast<size_t>(count));
    // The number actually filled in, which may be fewer than the count asked for, bounds the list.
    const int got = snd_mixer_poll_descriptors(FHandle, polls.data(), static_cast<unsigned>(count));
    for (int i = 0; i < got; ++i)
        fds.push_back(polls[static_cast<size_t>(i)].fd);
    return fds;
}

void TwAudioMixer::HandleEvents()
{
    if (FHandle == nullptr)
        return;
    // Dispatches the pending callbacks here; they only set flags or report values, so the rebuild
    // below happens once per batch, outside them.
    snd_mixer_handle_events(FHandle);
    if (FRebuildPending) {
        // An element came or went: the lines are made anew, then the destination reports it.
        FRebuildPending = false;
        Open(false);
        if (OnLineChange && FDestination)
            OnLineChange(*this, *FDestination);
    }
}

int TwAudioMixer::MixerCallback(snd_mixer_t* mixer, unsigned int mask, snd_mixer_elem_t* element)
{
    auto* self = static_cast<TwAudioMixer*>(snd_mixer_get_callback_private(mixer));
    // Only additions are handled here: the new element is routed to this mixer and a rebuild is
    // requested.
    if (self != nullptr && (mask & SND_CTL_EVENT_MASK_ADD) != 0) {
        snd_mixer_elem_set_callback(element, &TwAudioMixer::ElementCallback);
        snd_mixer_elem_set_callback_private(element, self);
        self->FRebuildPending = true;
    }
    return 0;
}

int TwAudioMixer::ElementCallback(snd_mixer_elem_t* element, unsigned int mask)
{
    auto* self = static_cast<TwAudioMixer*>(snd_mixer_elem_get_callback_private(element));
    if (self != nullptr)
        self->ElementChanged(element, mask);
    return 0;
}

void TwAudioMixer::ElementChanged(snd_mixer_elem_t* element, unsigned mask)
{
    // A removal arrives as this exact mask and invalidates the lines holding the element, so only
    // a rebuild is requested.
    if (mask == SND_CTL_EVENT_MASK_REMOVE) {
        FRebuildPending = true;
        return;
    }
    if ((mask & SND_CTL_EVENT_MASK_VALUE) == 0)
        return;
    // The destination first, then the first source that has this element.
    TwAudioMixerLine* line = nullptr;
    // An element used as the destination is reported as the destination, before any source that
    // might share it.
    if (FDestination && FDestination->FElement == element)
        line = FDestination.get();
    for (size_t i = 0; line == nullptr && i < FSources.size(); ++i)
        if (FSources[i]->FElement == element)
            line = FSources[i].get();
    if (line == nullptr || !OnControlChange)
        return;
    // ALSA tells that the element changed, not which of its controls: each one it has.
    for (TMixerControlType kind : {mcVolume, mcMute})
        if (HasControl(line->Controls(), kind))
            OnControlChange(*this, *line, kind);
}

} // namespace qrv
