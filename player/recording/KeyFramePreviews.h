#pragma once

// TKeyFramePreviews: small pictures of a recording's video key frames for the playbar's hover
// previews, decoded on a worker thread of their own and kept in a bounded cache.
//
// Nothing is decoded up front: Request asks for one key frame (the newest request first) and
// the worker then also decodes its PrefetchAround neighbours on each side, which the pointer
// is likely to reach next. Each key frame (an IDR access unit) decodes on its own, on a
// decoder channel opened at the preview size, which the codec scales to. The worker reads
// the payloads through a file descriptor of its own, so the window thread's reader is never
// touched.
//
// Threads: construct, Request, Picture and destroy on one thread (the window thread);
// OnReady is called on the worker, so it must only hand the news on (a queued call).

#include "Bitmap24.h"
#include "VDecoder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qrv {

class TReadMan;

class TKeyFramePreviews {
public:
    struct TKeyFrame {
        int32_t Index = 0; // the record's index
        uint32_t PlayTime = 0;
        uint32_t PayloadPos = 0;
        uint32_t PayloadSize = 0;
        uint16_t Width = 0;
        uint16_t Height = 0;
    };

    static constexpr size_t CacheSize = 96;     // pictures kept, least recently used go first
    static constexpr int32_t PrefetchAround = 2; // neighbours decoded after a request
    static constexpr uint32_t MaxPayloadBytes = 16u << 20;

    // `keys` in index order; pictures `width` pixels wide, their height from each frame's
    // aspect ratio (even, at least 2). The worker opens `fileName` itself. `onReady` (may
    // be empty) is called on the worker after it put key frame k's picture into the cache.
    TKeyFramePreviews(std::string fileName, std::vector<TKeyFrame> keys, int32_t width,
                      std::function<void(int32_t k)> onReady,
                      const TVideoCodecLibrary& library = ZentroLibrary());
    ~TKeyFramePreviews(); // ends the worker (after the frame it is decoding)
    TKeyFramePreviews(const TKeyFramePreviews&) = delete;
    TKeyFramePreviews& operator=(const TKeyFramePreviews&) = delete;

    // The video key frames of the recording `reader` holds open.
    static std::vector<TKeyFrame> KeyFramesOf(const TReadMan& reader);

    int32_t Count() const { return static_cast<int32_t>(m_keys.size()); }
    const TKeyFrame& Key(int32_t k) const { return m_keys[static_cast<size_t>(k)]; }
    // The last key frame at or before record `index` (the first one when none is); -1
    // when the recording has none.
    int32_t KeyAtRecord(int32_t index) const;

    // The picture of key frame `k` when the worker has it; otherwise none, and the worker is
    // asked for it (before every earlier request) and its neighbours.
    std::shared_ptr<const TBitmap24> Request(int32_t k);
    // Only what the cache holds; asks nothing.
    std::shared_ptr<const TBitmap24> Picture(int32_t k) const;

    // How many pictures the worker decoded so far (for tests and figures).
    size_t Decoded() const;

private:
    void Work();
    std::shared_ptr<const TBitmap24> Decode(int fd, const TKeyFrame& key, std::unique_ptr<TVDecoder>& decoder);

    const std::string m_fileName;
    const std::vector<TKeyFrame> m_keys;
    const int32_t m_width;
    const std::function<void(int32_t k)> m_onReady;
    const TVideoCodecLibrary& m_library;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<int32_t> m_wanted; // next first
    std::unordered_map<int32_t, std::shared_ptr<const TBitmap24>> m_cache;
    std::list<int32_t> m_recent; // most recently used first
    size_t m_decoded = 0;
    bool m_ending = false;
    std::thread m_worker; // last: started when everything above exists
};

} // namespace qrv
