// A recording written by crdgen, read back through the reader and the real video codec
// library: every decoded frame must show the play time its record is indexed at.

#include "RecordingFixture.h"
#include "JpegWriter.h"
#include "TestPicture.h"
#include "UnitReadMan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace qrv;

namespace {

// Shares one generated recording among the suite's three tests: SetUpTestSuite makes it once, and
// TearDownTestSuite deletes its folder.
class ReadBack : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allocated on the heap so the folder lives through every test and goes away only when the
        // suite ends.
        s_folder = new test::TempFolder;
        s_path = (*s_folder / "clip.crd").string();
        // Four seconds at 25 fps is what the 100 video records checked by the first test come
        // from.
        const std::string command = std::string(CRDGEN_PATH) +
                                    " --duration 4 --size 320x240 --fps 25 --gop 25 --channels 2 "
                                    "--picture-every 1 --seed 5 -o " + s_path + " >/dev/null 2>&1";
        // Everything crdgen prints is discarded, so a nonzero exit status is the only sign that it
        // failed.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() { delete s_folder; }

    static inline test::TempFolder* s_folder = nullptr;
    static inline std::string s_path;
};

// Collects the video record indexes in file order and skips picture and audio records, so frame n
// of a test is video[n].
std::vector<int32_t> VideoRecords(const TReadMan& reader)
{
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < reader.Count(); ++i) {
        TRecordInfoView view;
        reader.GetRecordInfo(i, view);
        if (view.RecordType == static_cast<uint8_t>(TRecordType::rtVideo))
            indexes.push_back(i);
    }
    return indexes;
}

// Looks up the play time a record is indexed at, which its decoded picture must show burned in.
uint32_t PlayTime(const TReadMan& reader, int32_t index)
{
    TRecordInfoView view;
    reader.GetRecordInfo(index, view);
    return view.PlayTime;
}

} // namespace

TEST_F(ReadBack, EveryFrameInFileOrderShowsItsPlayTime)
{
    TReadMan reader;
    ASSERT_TRUE(reader.Open(s_path));
    const auto video = VideoRecords(reader);
    // 100 = 4 s × 25 fps from the suite's crdgen command.
    ASSERT_EQ(video.size(), 100u);
    // Decodes in file order, so each frame comes straight after the one decoded before it.
    for (const int32_t index : video) {
        const auto picture = reader.DecodeVideoFrame(index);
        ASSERT_NE(picture, nullptr) << index;
        EXPECT_EQ(picture->Width(), 320);
        EXPECT_EQ(tools::ReadBurnedInTime(*picture), PlayTime(reader, index)) << "record " << index;
    }
}

TEST_F(ReadBack, DecodingFromTheKeyFrameReachesAnyFrame)
{
    TReadMan reader;
    ASSERT_TRUE(reader.Open(s_path));
    const auto video = VideoRecords(reader);
    ASSERT_NE(reader.DecodeVideoFrame(video.front()), nullptr); // a key frame starts the channel
    // Jumps backwards and forwards, into the middle of key-frame intervals.
    for (const size_t n : {60u, 13u, 99u, 26u, 24u, 1u, 75u}) {
        // n counts video frames, not records; video[n] turns it into a record index, because audio
        // and picture records lie between the video records.
        const int32_t index = video[n];
        // Frames are asked for out of order, so the decode cannot build on the frame decoded
        // before it.
        const auto picture = reader.DecodeFromKeyFrame(index);
        ASSERT_NE(picture, nullptr) << "frame " << n;
        EXPECT_EQ(tools::ReadBurnedInTime(*picture), PlayTime(reader, index)) << "frame " << n;
    }
}

TEST_F(ReadBack, PicturesAndAudioPayloadsReadBack)
{
    TReadMan reader;
    ASSERT_TRUE(reader.Open(s_path));
    int pictures = 0, packets = 0;
    for (int32_t i = 0; i < reader.Count(); ++i) {
        TRecordInfoView view;
        reader.GetRecordInfo(i, view);
        if (view.RecordType == static_cast<uint8_t>(TRecordType::rtPicture)) {
            const auto slide = reader.ReadPicture(i);
            ASSERT_NE(slide, nullptr);
            EXPECT_EQ(slide->Width(), view.FrameWidth);
            EXPECT_EQ(slide->Height(), view.FrameHeight);
            ++pictures;
        } else if (view.RecordType == static_cast<uint8_t>(TRecordType::rtAudio)) {
            const auto packet = reader.ReadAudioPayload(i);
            ASSERT_TRUE(packet);
            // At least 16 bytes, so that bytes 0 and 10 checked below exist.
            ASSERT_GE(packet->size(), 16u);
            EXPECT_EQ((*packet)[0], 0xF1);
            EXPECT_EQ((*packet)[10], view.AudioChannel); // the packet's channel is the record's
            ++packets;
        }
    }
    // The suite's recording holds four picture records.
    EXPECT_EQ(pictures, 4);
    EXPECT_GT(packets, 100);
}

// Builds picture records by hand with RecordingFixture, so a payload need not be a valid JPEG;
// ReadPicture must then return null for an unusable one.
TEST(ReadPicture, BrokenOrLyingPicturesGiveNothing)
{
    TBitmap24 slide(64, 48);
    tools::DrawSlide(slide, 3);
    const auto good = tools::EncodeJpeg(slide, 80);
    // The SOF0 marker (FF C0) holds the height and width after its length and precision.
    auto lying = good;
    const uint8_t sofMarker[] = {0xFF, 0xC0};
    const auto sof = std::search(lying.begin(), lying.end(), std::begin(sofMarker), std::end(sofMarker));
    ASSERT_NE(sof, lying.end());
    // From the marker, bytes 2–3 are the length and byte 4 the precision, so bytes 5–6 (height)
    // and 7–8 (width) all become 0xFF.
    std::fill(sof + 5, sof + 9, uint8_t{0xFF}); // 65535 x 65535
    // This also drops the closing end-of-image marker, yet the case still expects a picture.
    std::vector<uint8_t> cut(good.begin(), good.end() - 40); // inside the scan data
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        bool picture;
    } cases[] = {
        {"whole", good, true},
        {"claims 65535 x 65535", lying, false},
        {"not a JPEG", test::CountingBytes(500), false},
        {"empty", {}, false},
        {"cut short", cut, true}, // what arrived is shown, the rest is grey
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case is written over the same p.crd, so the reader sees only
        // this case's single picture, at index 0.
        test::RecordingFixture f;
        f.AddPicture(10, 1, 64, 48, c.payload);
        f.WriteTo(folder / "p.crd");
        TReadMan reader;
        ASSERT_TRUE(reader.Open((folder / "p.crd").string()));
        const auto picture = reader.ReadPicture(0);
        EXPECT_EQ(picture != nullptr, c.picture);
        // Any picture that comes back must have the 64 × 48 size, the cut-short case included.
        if (picture) {
            EXPECT_EQ(picture->Width(), 64);
            EXPECT_EQ(picture->Height(), 48);
        }
    }
}
