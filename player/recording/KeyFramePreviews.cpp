/*
 * Decodes key frames into preview bitmaps on a background thread and keeps them in a cache.
 * Request either returns a cached picture or puts the frame and its neighbours at the front of
 * m_wanted and wakes the worker. Work pops that queue, decodes outside the lock through Decode and
 * ReadWhole, caches the result, evicts the least recently used pictures and reports through
 * m_onReady. m_mutex guards all the shared state, and the destructor sets m_ending and joins.
 */
#include "KeyFramePreviews.h"

#include "RecordingFormat.h"
#include "UnitReadMan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qrv {

namespace {

// Reads exactly size bytes at `at`, retrying reads interrupted by a signal and continuing after
// short reads; end of file or any other error gives false.
bool ReadWhole(int fd, uint8_t* data, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

// The width is forced even and at least 2, so 161 becomes 160 and 1 becomes 2.
TKeyFramePreviews::TKeyFramePreviews(std::string fileName, std::vector<TKeyFrame> keys, int32_t width,
                                     std::function<void(int32_t k)> onReady, const TVideoCodecLibrary& library)
    : m_fileName(std::move(fileName)), m_keys(std::move(keys)), m_width(std::max(width, 2) & ~1),
      m_onReady(std::move(onReady)), m_library(library),
      m_worker([this] { Work(); })
{
}

TKeyFramePreviews::~TKeyFramePreviews()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

std::vector<TKeyFramePreviews::TKeyFrame> TKeyFramePreviews::KeyFramesOf(const TReadMan& reader)
{
    std::vector<TKeyFrame> keys;
    TRecordInfoView view{};
    for (int32_t i = 0; i < reader.Count(); ++i) {
        reader.GetRecordInfo(i, view);
        if (view.RecordType == static_cast<uint8_t>(TRecordType::rtVideo) && IsKeyFrameFlag(view.KeyFlag) &&
            view.FrameWidth > 0 && view.FrameHeight > 0)
            keys.push_back({i, view.PlayTime, view.PayloadPos, view.PayloadSize, view.FrameWidth, view.FrameHeight});
    }
    return keys;
}

int32_t TKeyFramePreviews::KeyAtRecord(int32_t index) const
{
    if (m_keys.empty())
        return -1;
    const auto after = std::upper_bound(m_keys.begin(), m_keys.end(), index,
                                        [](int32_t i, const TKeyFrame& key) { return i < key.Index; });
    // upper_bound finds the first key after index, so the one before it is the last at or before
    // it. With keys at records 5 and 40, index 39 gives 0, index 40 gives 1 and index 3 gives 0.
    return after == m_keys.begin() ? 0 : static_cast<int32_t>(after - m_keys.begin()) - 1;
}

std::shared_ptr<const TBitmap24> TKeyFramePreviews::Picture(int32_t k) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(k);
    return found == m_cache.end() ? nullptr : found->second;
}

std::shared_ptr<const TBitmap24> TKeyFramePreviews::Request(int32_t k)
{
    if (k < 0 || k >= Count())
        return nullptr;
    std::lock_guard lock(m_mutex);
    if (const auto found = m_cache.find(k); found != m_cache.end()) {
        // A hit moves k to the front of the recency list, so eviction spares it.
        m_recent.remove(k);
        m_recent.push_front(k);
        return found->second;
    }
    // The newest request first, then its neighbours nearest first; older wishes after them.
    std::vector<int32_t> wanted{k};
    for (int32_t d = 1; d <= PrefetchAround; ++d)
        for (const int32_t n : {k + d, k - d})
            if (n >= 0 && n < Count() && !m_cache.contains(n))
                wanted.push_back(n);
    // Removing the new wishes from the old queue before putting them in front keeps each index
    // queued at most once.
    std::erase_if(m_wanted, [&](int32_t w) { return std::find(wanted.begin(), wanted.end(), w) != wanted.end(); });
    m_wanted.insert(m_wanted.begin(), wanted.begin(), wanted.end());
    // A pointer sweeping over the bar leaves wishes it no longer has: keep a few.
    if (m_wanted.size() > static_cast<size_t>(4 * (2 * PrefetchAround + 1)))
        m_wanted.resize(static_cast<size_t>(4 * (2 * PrefetchAround + 1)));
    m_wake.notify_all();
    return nullptr;
}

size_t TKeyFramePreviews::Decoded() const
{
    std::lock_guard lock(m_mutex);
    return m_decoded;
}

std::shared_ptr<const TBitmap24> TKeyFramePreviews::Decode(int fd, const TKeyFrame& key,
                                                            std::unique_ptr<TVDecoder>& decoder)
{
    if (fd < 0 || key.PayloadSize == 0 || key.PayloadSize > MaxPayloadBytes)
        return nullptr;
    // The height keeps the frame's aspect ratio, computed in 64 bits and rounded down to even: at
    // width 160, a 1920x1080 frame gives 90 and a 640x481 frame gives 120.
    const int32_t height = std::max(2, static_cast<int32_t>(int64_t{m_width} * key.Height / key.Width) & ~1);
    if (!decoder || decoder->Width() != m_width || decoder->Height() != height)
        decoder = std::make_unique<TVDecoder>(m_width, 1, height, m_library);
    std::vector<uint8_t> payload(key.PayloadSize);
    if (!ReadWhole(fd, payload.data(), payload.size(), key.PayloadPos))
        return nullptr;
    return decoder->Decode(payload.data(), static_cast<int32_t>(payload.size()), 1);
}

void TKeyFramePreviews::Work()
{
    const int fd = ::open(m_fileName.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<TVDecoder> decoder;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_ending || !m_wanted.empty(); });
        if (m_ending)
            break;
        const int32_t k = m_wanted.front();
        m_wanted.pop_front();
        if (m_cache.contains(k))
            continue;
        // The lock is released while reading and decoding, so Request and Picture never wait on
        // the codec; a failed or throwing decode just leaves the frame uncached.
        lock.unlock();
        std::shared_ptr<const TBitmap24> picture;
        try {
            picture = Decode(fd, m_keys[static_cast<size_t>(k)], decoder);
        } catch (...) {
        }
        lock.lock();
        if (!picture)
            continue;
        ++m_decoded;
        m_cache[k] = picture;
        m_recent.push_front(k);
        // Evicts from the back of m_recent, the least recently used, until at most CacheSize
        // pictures remain.
        while (m_recent.size() > CacheSize) {
            m_cache.erase(m_recent.back());
            m_recent.pop_back();
        }
        if (m_onReady) {
            // The callback runs without the lock, so one that reaches back into this object does
            // not deadlock on m_mutex.
            lock.unlock();
            try {
                m_onReady(k);
            } catch (...) {
            }
            lock.lock();
        }
    }
    lock.unlock();
    decoder.reset();
    if (fd >= 0)
        ::close(fd);
}

} // namespace qrv
