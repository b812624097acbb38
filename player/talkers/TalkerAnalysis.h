#pragma once

// Finds who speaks when in a recording file: walks its records in order, decodes each
// audio channel's Speex frames with a decoder of its own (the narrowband layer, without the
// enhancer: what the voice rule needs of the sound played) and runs the voice rule over each
// channel's sound. The channels can be shared out among several walkers, each on a thread
// of its own; every walker goes through the recording from its start, so the first minutes
// of every lane are known first. TTalkerAnalyzer does that on a worker thread, answering
// from the cache when it can and filling it when it cannot, and hands out what it has found
// so far at any moment.

#include "TalkerActivity.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qrv {
class TSpeexLib;
}

namespace qrv::talkers {

// A decoder as the analysis decodes a channel with: the narrowband layer of any Speex mode,
// without the perceptual enhancer. Null when the library cannot make one.
std::unique_ptr<TSpeexLib> NewAnalysisDecoder();

struct TAnalysisOptions {
    // Called with what has been found so far (every lane up to the slowest walker's play
    // time), after every PublishEveryMs of play time of each walker (or a tenth of the play
    // time walked, when that is longer), and with the file's share walked (0 to 1). On the
    // walkers' threads, one call at a time.
    std::function<void(const TTalkerActivity& soFar, double walked)> OnProgress;
    uint32_t PublishEveryMs = 20000;
    // Set to end the walk early; the answer is then not Complete.
    const std::atomic<bool>* Cancel = nullptr;
    // Walkers, each with its share of the channels: the calling thread and Workers - 1
    // threads started for the walk (they take the caller's niceness).
    int Workers = 1;
};

// The activity of every audio channel of the recording at `path`; none when the file is
// not a recording. Records the walk cannot read, packets that are not Speex data and
// frames the decoder refuses are passed over.
std::optional<TTalkerActivity> AnalyseRecording(const std::string& path, const TAnalysisOptions& options = {});

class TTalkerAnalyzer {
public:
    // The worker's niceness: it yields to the playback threads.
    static constexpr int WorkerNice = 10;
    // Walkers of one analysis: the first minutes of the lanes show within 2 s of the open on
    // two cores.
    static constexpr int Workers = 2;

    // Starts at once. `cacheFolder` empty: no cache.
    TTalkerAnalyzer(std::string path, std::string cacheFolder);
    // Cancels the walk and waits for the worker.
    ~TTalkerAnalyzer();
    TTalkerAnalyzer(const TTalkerAnalyzer&) = delete;
    TTalkerAnalyzer& operator=(const TTalkerAnalyzer&) = delete;

    // What is known so far (null before the first part); any thread.
    std::shared_ptr<const TTalkerActivity> Snapshot() const;
    // The share of the file walked, 0 to 1.
    double Progress() const { return m_progress.load(); }
    // The worker has ended (complete, failed or cancelled).
    bool Done() const { return m_done.load(); }
    // The answer came from the cache.
    bool FromCache() const { return m_fromCache.load(); }

private:
    void Run();
    void Publish(const TTalkerActivity& activity);

    std::string m_path;
    std::string m_cacheFolder;
    mutable std::mutex m_lock;
    std::shared_ptr<const TTalkerActivity> m_snapshot; // under m_lock
    std::atomic<double> m_progress{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_fromCache{false};
    std::atomic<bool> m_cancel{false};
    std::thread m_worker;
};

} // namespace qrv::talkers
