// The playbar's key-frame previews: nothing decoded before it is asked for, a request
// answered from the worker with its neighbours prefetched, the cache bounded, and the key
// frame for a record found.

#include "KeyFramePreviews.h"
#include "RecordingFixture.h"
#include "UnitReadMan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace qrv;
using namespace std::chrono_literals;
using qrv::test::RecordingFixture;
using qrv::test::TempFolder;

namespace {

// Paints each picture in its payload's first byte; notes the channel sizes. Thread-safe.
struct PaintingCodec {
    // Guards both vectors, since decoding may run on a thread other than the test's while Create
    // is called from another.
    static inline std::mutex lock;
    static inline std::vector<std::pair<int, int>> sizes;
    // Indexed by channel number and grown on demand, so a Create for channel 3 on an empty list
    // sizes it to 4 entries. Decode looks up its size here to know how many bytes to paint.
    static inline std::vector<std::pair<int, int>> channels; // channel -> size
    static int32_t Create(int32_t channel, int32_t w, int32_t h, int32_t, int32_t)
    {
        std::lock_guard g(lock);
        sizes.emplace_back(w, h);
        if (channels.size() <= static_cast<size_t>(channel))
            channels.resize(static_cast<size_t>(channel) + 1);
        channels[static_cast<size_t>(channel)] = {w, h};
        return 1;
    }
    static int32_t Decode(int32_t channel, const uint8_t* data, int32_t size, uint8_t* output)
    {
        std::pair<int, int> wh;
        {
            std::lock_guard g(lock);
            wh = channels[static_cast<size_t>(channel)];
        }
        // Fills width × height × 3 bytes with the payload's first byte, so any byte of a picture
        // tells which record it came from. An empty payload paints zeros.
        std::fill_n(output, wh.first * wh.second * 3, size > 0 ? data[0] : 0);
        return 1;
    }
    static int32_t End(int32_t) { return 1; }
    static const TVideoCodecLibrary& Library()
    {
        static const TVideoCodecLibrary library{Create, Decode, End};
        return library;
    }
};

// Polls every millisecond for up to five seconds and returns a last check, so a condition met
// right at the deadline still counts as done.
template <typename F>
bool WaitFor(F done)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return done();
}

class KeyFramePreviewsTest : public testing::Test {
protected:
    // `keys` key frames of 640 x 360, each followed by two other frames and an audio record.
    std::vector<TKeyFramePreviews::TKeyFrame> Open(int keys)
    {
        RecordingFixture f;
        for (int k = 0; k < keys; ++k) {
            const auto tag = static_cast<uint8_t>(k);
            // Only the first key frame has delta 0. The key's payload starts with its own index k,
            // while the two followers use 200 and 201, so a preview's bytes show which key
            // produced it.
            f.AddVideo(k == 0 ? 0 : 40, 1, 640, 360, {tag, 1, 2});
            f.AddVideo(40, 0, 640, 360, {200, 1, 2});
            f.AddVideo(40, 0, 640, 360, {201, 1, 2});
            f.AddAudio(10, 1, {202});
        }
        m_path = m_folder / "r.crd";
        f.WriteTo(m_path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_TRUE(m_reader.Open(m_path.string()));
        return TKeyFramePreviews::KeyFramesOf(m_reader);
    }

    TempFolder m_folder;
    std::filesystem::path m_path;
    TReadMan m_reader{PaintingCodec::Library()};
};

} // namespace

TEST_F(KeyFramePreviewsTest, ARequestIsDecodedSmallOnTheWorkerWithItsNeighboursAndNothingElse)
{
    const auto keys = Open(40);
    ASSERT_EQ(keys.size(), 40u);
    std::mutex readyLock;
    std::vector<int32_t> ready;
    // The callback appends under readyLock because it is called from the worker, not from the test
    // thread.
    TKeyFramePreviews previews(m_path.string(), keys, 160, [&](int32_t k) {
        std::lock_guard g(readyLock);
        ready.push_back(k);
    }, PaintingCodec::Library());
    // A short pause lets any eager decoding show up before checking that none happened.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(previews.Decoded(), 0u) << "nothing up front";

    EXPECT_EQ(previews.Request(20), nullptr) << "not decoded yet: the worker is asked";
    // Five is key 20 plus keys 18, 19, 21 and 22.
    ASSERT_TRUE(WaitFor([&] { return previews.Decoded() == 5; }));
    // Waits again so that a prefetch reaching past two keys on either side would be caught.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(previews.Decoded(), 5u) << "the request and two neighbours on each side, no more";
    {
        std::lock_guard g(readyLock);
        EXPECT_EQ(ready.front(), 20) << "the request first";
        EXPECT_EQ(std::set<int32_t>(ready.begin(), ready.end()), (std::set<int32_t>{18, 19, 20, 21, 22}));
    }
    const auto picture = previews.Request(20);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 160);
    // 640 × 360 scaled to width 160 keeps its shape: 360 × 160 / 640 = 90.
    EXPECT_EQ(picture->Height(), 90) << "the frame's aspect ratio";
    EXPECT_EQ(picture->Bits()[0], 20) << "the key frame's own picture";
    EXPECT_NE(previews.Picture(22), nullptr) << "prefetched";
    EXPECT_EQ(previews.Picture(23), nullptr);
    // At the edge there is only one side to prefetch.
    previews.Request(0);
    // Key 0 adds itself and keys 1 and 2, as nothing lies below 0: 5 + 3 = 8.
    ASSERT_TRUE(WaitFor([&] { return previews.Decoded() == 8; }));
    EXPECT_NE(previews.Picture(2), nullptr);
}

TEST_F(KeyFramePreviewsTest, TheCacheKeepsTheMostRecentlyUsedPictures)
{
    // Requesting every fifth key with two neighbours on each side covers k − 2 to k + 2 each time.
    // Together the requests decode all CacheSize + 40 keys, 40 more than the cache can keep.
    const int count = static_cast<int>(TKeyFramePreviews::CacheSize) + 40;
    const auto keys = Open(count);
    TKeyFramePreviews previews(m_path.string(), keys, 64, nullptr, PaintingCodec::Library());
    // Every key frame once, waiting for each: more than the cache holds.
    for (int k = 0; k < count; k += 5) {
        previews.Request(k);
        ASSERT_TRUE(WaitFor([&] { return previews.Picture(k) != nullptr; })) << k;
        // Requesting key 2 after every step keeps it the most recently used, so eviction passes it
        // by.
        previews.Request(2); // used again and again: stays
    }
    EXPECT_NE(previews.Picture(2), nullptr);
    // Key 5 was decoded near the start and never touched again.
    EXPECT_EQ(previews.Picture(5), nullptr) << "the least recently used went first";
    // count − 1 − (count − 1) % 5 is the last key the loop requested; for a count of 140 it is 139
    // − 4 = 135.
    EXPECT_NE(previews.Picture(count - 1 - (count - 1) % 5), nullptr);
}

TEST_F(KeyFramePreviewsTest, TheKeyFrameOfARecordIsTheLastOneAtOrBeforeIt)
{
    const auto keys = Open(3); // key frames at records 0, 4 and 8
    TKeyFramePreviews previews(m_path.string(), keys, 64, nullptr, PaintingCodec::Library());
    const struct {
        int32_t record;
        int32_t key;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {11, 2}, {500, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(previews.KeyAtRecord(c.record), c.key) << c.record;
    // With an empty key list there is nothing to map to, so the lookup gives -1 and a request
    // gives nullptr.
    TKeyFramePreviews none(m_path.string(), {}, 64, nullptr, PaintingCodec::Library());
    EXPECT_EQ(none.KeyAtRecord(3), -1);
    EXPECT_EQ(none.Request(0), nullptr);
}
