/*
 * Tests the video decoder's channel-number pool, its key-frame gate, how it contains faults, its
 * size checks and its row order against a fake codec library, then decodes real encoded frames.
 * The fake keeps every call in static vectors that SetUp clears. Each test must leave no decoder
 * alive, because SetUp and TearDown both check the global count of channels in use. Decoders are
 * built through Make, which hands the fake's function table to the decoder, so every create,
 * decode and end call lands in the fake.
 */
#include "VDecoder.h"
#include "VideoFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qrv::test {
namespace {

// A video codec library that records its calls and answers what the test tells it to.
struct FakeLibrary {
    // One entry per Create call, in call order, holding the arguments exactly as given.
    struct Creation {
        int32_t Channel, Width, Height, Mode, Flag;
    };
    static inline std::vector<Creation> Creations;
    static inline std::vector<int32_t> DecodeChannels;
    static inline std::vector<const uint8_t*> DecodeOutputs;
    static inline std::vector<int32_t> Ends;
    // Returned by every Decode call. The tests read 1, 3 and 7 as a picture, and 0 and -1 as no
    // picture.
    static inline int32_t DecodeResult = 1;
    // When set, writes the picture into the decoder's output buffer before Decode returns.
    static inline std::function<void(uint8_t* output)> Fill;
    // Each flag makes its call throw only after the call has been recorded, so a test still sees
    // that the call reached the fake.
    static inline bool ThrowOnCreate = false, ThrowOnDecode = false, ThrowOnEnd = false;

    // Called from SetUp. The static state outlives a test, so without this reset one test's calls
    // and faults would show up in the next.
    static void Reset()
    {
        Creations.clear();
        DecodeChannels.clear();
        DecodeOutputs.clear();
        Ends.clear();
        DecodeResult = 1;
        Fill = nullptr;
        ThrowOnCreate = ThrowOnDecode = ThrowOnEnd = false;
    }

    static int32_t Create(int32_t channel, int32_t width, int32_t height, int32_t mode, int32_t flag)
    {
        Creations.push_back({channel, width, height, mode, flag});
        if (ThrowOnCreate)
            throw std::runtime_error("creation fault");
        return 1;
    }
    static int32_t Decode(int32_t channel, const uint8_t*, int32_t, uint8_t* output)
    {
        DecodeChannels.push_back(channel);
        DecodeOutputs.push_back(output);
        if (ThrowOnDecode)
            throw std::runtime_error("decoding fault");
        if (Fill)
            Fill(output);
        return DecodeResult;
    }
    static int32_t End(int32_t channel)
    {
        Ends.push_back(channel);
        if (ThrowOnEnd)
            throw std::runtime_error("closing fault");
        return 1;
    }

    // The table the decoder calls through; Make passes it to every decoder a test builds.
    static inline const TVideoCodecLibrary Table{&Create, &Decode, &End};
};

// Sixteen bytes the fake never reads: only their address and length reach it.
const uint8_t Payload[16] = {0, 0, 0, 1, 0x65};
// Frame flags for Decode. Only 1 starts a decoder, and the tests show 0, 2 and 255 refused before
// the first key frame.
constexpr uint8_t Key = 1, NonKey = 0;

class VDecoderTest : public testing::Test {
protected:
    void SetUp() override
    {
        FakeLibrary::Reset();
        // ASSERT ends the test body here, so a leak from an earlier test is reported once instead
        // of spreading into this test's checks.
        ASSERT_EQ(TVDecoder::ChannelsInUse(), 0) << "an earlier test left decoders alive";
    }
    void TearDown() override { EXPECT_EQ(TVDecoder::ChannelsInUse(), 0); }

    static std::unique_ptr<TVDecoder> Make(int32_t w = 8, int32_t h = 6)
    {
        // What this call opens is recorded with a Mode and Flag of 1, as the first channel test
        // expects.
        return std::make_unique<TVDecoder>(w, 1, h, FakeLibrary::Table);
    }
};

TEST_F(VDecoderTest, TakesTheSmallestFreeChannelNumberAndGivesItBack)
{
    auto first = Make(8, 6);
    auto second = Make(8, 6);
    auto third = Make(8, 6);
    EXPECT_EQ(first->ChannelNumber(), 0);
    EXPECT_EQ(second->ChannelNumber(), 1);
    EXPECT_EQ(third->ChannelNumber(), 2);
    EXPECT_EQ(TVDecoder::ChannelsInUse(), 3);
    ASSERT_EQ(FakeLibrary::Creations.size(), 3u);
    const auto& c = FakeLibrary::Creations[0];
    EXPECT_EQ(c.Channel, 0);
    EXPECT_EQ(c.Width, 8);
    EXPECT_EQ(c.Height, 6);
    EXPECT_EQ(c.Mode, 1);
    EXPECT_EQ(c.Flag, 1);

    // Freeing number 1 ends its channel, and the next decoder takes 1 back rather than 3. The
    // temporary built on the next line dies at the end of its statement, so after freeing 0 the
    // next decoder takes 0 and two remain.
    second.reset();
    EXPECT_EQ(FakeLibrary::Ends, std::vector<int32_t>{1});
    EXPECT_EQ(Make()->ChannelNumber(), 1);
    first.reset();
    auto again = Make();
    EXPECT_EQ(again->ChannelNumber(), 0);
    EXPECT_EQ(TVDecoder::ChannelsInUse(), 2);
}

TEST_F(VDecoderTest, WithAllNumbersTakenGetsMinusOneAndOpensNothing)
{
    std::vector<std::unique_ptr<TVDecoder>> alive;
    // Numbers 0 to 255 fill the pool, so the 257th decoder gets -1.
    for (int i = 0; i < 256; ++i) {
        alive.push_back(Make(2, 2));
        ASSERT_EQ(alive.back()->ChannelNumber(), i);
    }
    {
        auto extra = Make(2, 2);
        EXPECT_EQ(extra->ChannelNumber(), -1);
        EXPECT_EQ(FakeLibrary::Creations.size(), 256u) << "no channel is opened for -1";
        EXPECT_EQ(TVDecoder::ChannelsInUse(), 256);
        // Its frames still go to the library, on channel -1.
        extra->Decode(Payload, sizeof Payload, Key);
        EXPECT_EQ(FakeLibrary::DecodeChannels, std::vector<int32_t>{-1});
    }
    EXPECT_TRUE(FakeLibrary::Ends.empty()) << "destroying the -1 decoder closes no channel";
    EXPECT_EQ(TVDecoder::ChannelsInUse(), 256);

    // Erasing the 101st decoder frees number 100, the only free one, so the next decoder takes it.
    // Once every decoder is freed the pool starts at 0 again.
    alive.erase(alive.begin() + 100);
    EXPECT_EQ(Make(2, 2)->ChannelNumber(), 100);
    alive.clear();
    EXPECT_EQ(TVDecoder::ChannelsInUse(), 0);
    EXPECT_EQ(Make(2, 2)->ChannelNumber(), 0);
}

TEST_F(VDecoderTest, FirstFrameThroughDecodeMustBeAKeyFrame)
{
    auto decoder = Make();
    // Each refused flag returns no bitmap without any library call, and the decoder stays
    // unstarted.
    for (uint8_t flag : {uint8_t{0}, uint8_t{2}, uint8_t{255}}) {
        EXPECT_EQ(decoder->Decode(Payload, sizeof Payload, flag), nullptr) << "flag " << int(flag);
        EXPECT_FALSE(decoder->Started());
    }
    EXPECT_TRUE(FakeLibrary::DecodeChannels.empty()) << "refused frames never reach the library";

    EXPECT_NE(decoder->Decode(Payload, sizeof Payload, Key), nullptr);
    EXPECT_TRUE(decoder->Started());
    EXPECT_NE(decoder->Decode(Payload, sizeof Payload, NonKey), nullptr);
    EXPECT_EQ(FakeLibrary::DecodeChannels.size(), 2u);
}

TEST_F(VDecoderTest, FeedNeitherStartsTheChannelNorChangesTheLastResult)
{
    auto decoder = Make();
    FakeLibrary::DecodeResult = 7;
    // Feed reaches the library on channel 0 even before any key frame, yet leaves Started false
    // and LastResult at 0.
    decoder->Feed(Payload, sizeof Payload);
    ASSERT_EQ(FakeLibrary::DecodeChannels, std::vector<int32_t>{0});
    EXPECT_FALSE(decoder->Started());
    EXPECT_EQ(decoder->LastResult(), 0);

    // After Feed alone a non-key frame is still refused, because feeding never counts as the
    // start.
    EXPECT_EQ(decoder->Decode(Payload, sizeof Payload, NonKey), nullptr);
    EXPECT_EQ(FakeLibrary::DecodeChannels.size(), 1u) << "the non-key frame was refused without a call";

    ASSERT_NE(decoder->Decode(Payload, sizeof Payload, Key), nullptr);
    // The key decode just before returned 7. The Feed that now returns 0 leaves LastResult at 7.
    FakeLibrary::DecodeResult = 0;
    decoder->Feed(Payload, sizeof Payload);
    EXPECT_EQ(decoder->LastResult(), 7);
    EXPECT_TRUE(decoder->Started());
    // Feed decodes into its own buffer, never into the one Decode's pictures come from.
    ASSERT_EQ(FakeLibrary::DecodeOutputs.size(), 3u);
    // Index 0 is the first Feed's output, index 1 the key decode's, and index 2 the second Feed's.
    EXPECT_NE(FakeLibrary::DecodeOutputs[2], FakeLibrary::DecodeOutputs[1]);
}

TEST_F(VDecoderTest, NoPictureFromTheLibraryKeepsTheChannelStarted)
{
    auto decoder = Make();
    ASSERT_NE(decoder->Decode(Payload, sizeof Payload, Key), nullptr);
    // Results 0 and -1 each give no bitmap but are kept as LastResult, and the channel stays
    // started; a result of 3 gives a bitmap.
    for (int32_t result : {0, -1}) {
        FakeLibrary::DecodeResult = result;
        EXPECT_EQ(decoder->Decode(Payload, sizeof Payload, NonKey), nullptr);
        EXPECT_EQ(decoder->LastResult(), result);
        EXPECT_TRUE(decoder->Started());
    }
    FakeLibrary::DecodeResult = 3;
    EXPECT_NE(decoder->Decode(Payload, sizeof Payload, NonKey), nullptr);
    EXPECT_EQ(decoder->LastResult(), 3);
    // One key decode, two empty results and one picture make four calls.
    EXPECT_EQ(FakeLibrary::DecodeChannels.size(), 4u) << "every frame after the start reaches the library";
}

TEST_F(VDecoderTest, TheLibrarysFirstRowBecomesTheBitmapsBottomRow)
{
    const int32_t w = 5, h = 4;
    auto decoder = Make(w, h);
    // Library row k gets bytes k*50 + i, so no two rows match; with w = 5, row 3 holds 150 to 164.
    FakeLibrary::Fill = [](uint8_t* out) {
        for (int k = 0; k < h; ++k)
            for (int i = 0; i < w * 3; ++i)
                out[k * w * 3 + i] = uint8_t(k * 50 + i);
    };
    auto bitmap = decoder->Decode(Payload, sizeof Payload, Key);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), w);
    ASSERT_EQ(bitmap->Height(), h);
    // Library row k must come back through Row(h - 1 - k), so the library's row 0 is Row(3) here.
    for (int k = 0; k < h; ++k)
        for (int i = 0; i < w * 3; ++i)
            ASSERT_EQ(bitmap->Row(h - 1 - k)[i], uint8_t(k * 50 + i)) << "output row " << k << " byte " << i;
}

TEST_F(VDecoderTest, FaultsInsideTheLibraryAreContained)
{
    // A throwing Create does not cost the decoder its number: it keeps channel 0 and still decodes
    // afterwards.
    FakeLibrary::ThrowOnCreate = true;
    auto decoder = Make();
    EXPECT_EQ(decoder->ChannelNumber(), 0);

    ASSERT_NE(decoder->Decode(Payload, sizeof Payload, Key), nullptr);
    FakeLibrary::ThrowOnDecode = true;
    std::unique_ptr<TBitmap24> bitmap;
    // A throwing decode gives no bitmap and leaves the decoder started; Feed contains the same
    // throw.
    EXPECT_NO_THROW(bitmap = decoder->Decode(Payload, sizeof Payload, NonKey));
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_TRUE(decoder->Started());
    EXPECT_NO_THROW(decoder->Feed(Payload, sizeof Payload));

    FakeLibrary::ThrowOnDecode = false;
    EXPECT_NE(decoder->Decode(Payload, sizeof Payload, NonKey), nullptr) << "the channel stays usable";

    // A throwing End is still recorded for channel 0, and the number still goes back to the pool.
    FakeLibrary::ThrowOnEnd = true;
    EXPECT_NO_THROW(decoder.reset());
    EXPECT_EQ(FakeLibrary::Ends, std::vector<int32_t>{0});
    // TearDown checks that the number went back to the pool all the same.
}

// Sizes come from file fields; a size no picture can have allocates nothing and opens
// no channel.
TEST_F(VDecoderTest, RefusedSizesOpenNoChannelAndDecodeNothing)
{
    struct Size {
        int32_t W, H;
    };
    // A zero, a negative side, 8193 and 65535 each give -1 with no library call at all. This
    // differs from the exhausted pool, where Decode still reaches the library on -1.
    for (const Size s : {Size{0, 48}, Size{64, 0}, Size{-1, 48}, Size{64, -48}, Size{8193, 48}, Size{64, 8193},
                         Size{65535, 65535}}) {
        SCOPED_TRACE(std::to_string(s.W) + "x" + std::to_string(s.H));
        auto decoder = Make(s.W, s.H);
        EXPECT_EQ(decoder->ChannelNumber(), -1);
        EXPECT_EQ(TVDecoder::ChannelsInUse(), 0);
        EXPECT_EQ(decoder->Decode(Payload, sizeof Payload, Key), nullptr);
        decoder->Feed(Payload, sizeof Payload);
        decoder.reset();
        EXPECT_TRUE(FakeLibrary::Creations.empty());
        EXPECT_TRUE(FakeLibrary::DecodeChannels.empty());
        EXPECT_TRUE(FakeLibrary::Ends.empty());
    }
    // The largest accepted side still works.
    auto tall = Make(2, TVDecoder::MaxPictureSide);
    EXPECT_EQ(tall->ChannelNumber(), 0);
    auto bitmap = tall->Decode(Payload, sizeof Payload, Key);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Height(), TVDecoder::MaxPictureSide);
}

// The decoder over the real library: pictures come out top row first and close to what
// was encoded, and frames fed in between bring the channel's state forward.
TEST(VDecoderWithZentro, DecodesRealFramesTopRowFirst)
{
    // A plain TEST has no SetUp, so the count is checked here, because the two decoders below must
    // get numbers 0 and 1.
    ASSERT_EQ(TVDecoder::ChannelsInUse(), 0);
    // Eight frames of each stream, with key frames every 8 and every 4, and a different top and
    // bottom colour in each.
    const EncodedStream stream = EncodeSplitStream(64, 48, Red, Blue, 8, 8);
    const EncodedStream other = EncodeSplitStream(32, 24, Green, White, 8, 4);
    TVDecoder decoder(64, 1, 48);
    TVDecoder second(32, 1, 24);
    ASSERT_EQ(decoder.ChannelNumber(), 0);
    ASSERT_EQ(second.ChannelNumber(), 1);

    auto frame = [](const EncodedStream& s, size_t i) {
        return std::pair{s.Frames[i].Payload.data(), int32_t(s.Frames[i].Payload.size())};
    };
    // The two decoders alternate frame by frame, so each channel must keep its own reference state
    // for the error to stay under 6.0.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        auto [data, size] = frame(stream, i);
        auto bitmap = decoder.Decode(data, size, stream.Frames[i].KeyFrame ? 1 : 0);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_TRUE(Near(RowAverage(bitmap->Bits(), 64, 0), Red)) << "the top row comes first";
        EXPECT_TRUE(Near(RowAverage(bitmap->Bits(), 64, 47), Blue));
        EXPECT_LT(MeanAbsError(stream.Pictures[i], bitmap->Bits(), /*topFirst=*/true), 6.0);

        auto [otherData, otherSize] = frame(other, i);
        auto otherBitmap = second.Decode(otherData, otherSize, other.Frames[i].KeyFrame ? 1 : 0);
        ASSERT_NE(otherBitmap, nullptr);
        EXPECT_LT(MeanAbsError(other.Pictures[i], otherBitmap->Bits(), true), 6.0);
    }
    // Frames 3 to 5 only go through Feed. Frame 6 then decodes with flag 0, and its error stays
    // small only if the fed frames moved the channel's state forward.
    for (size_t i = 3; i < 6; ++i) {
        auto [data, size] = frame(stream, i);
        decoder.Feed(data, size);
    }
    auto [data, size] = frame(stream, 6);
    auto bitmap = decoder.Decode(data, size, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_LT(MeanAbsError(stream.Pictures[6], bitmap->Bits(), true), 6.0);
}

} // namespace
} // namespace qrv::test
