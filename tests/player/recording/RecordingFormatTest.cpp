/*
 * Checks the fixed binary layout of a recording: the 631-byte file header, the 21-byte record
 * header and the 13-byte frame header. Each has a Serialize function that writes it and a Parse
 * function that reads it back. Tests take a header from RecordingFixture::ValidHeader, set fields,
 * serialize it and read little-endian values at fixed file offsets. The validity test breaks one
 * or more fields and checks that FirstHeaderFault reports the earliest fault and that
 * IsValidHeader agrees with it. The last test checks that the fixture appends records after a
 * header to build test files.
 */
#include "RecordingFixture.h"
#include "RecordingFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qrv;
using qrv::test::RecordingFixture;

namespace {

// Returns the header as a vector of RecordingHeaderSize bytes, so tests can index it by file
// offset; the span gives the serializer the fixed extent it takes.
std::vector<uint8_t> HeaderBytes(const RecordingHeader& header)
{
    std::vector<uint8_t> bytes(RecordingHeaderSize);
    SerializeRecordingHeader(header, std::span<uint8_t, RecordingHeaderSize>(bytes.data(), RecordingHeaderSize));
    return bytes;
}

} // namespace

TEST(RecordingHeader, FieldsSitAtTheirFileOffsets)
{
    RecordingHeader h = RecordingFixture::ValidHeader();
    h.HeaderVersion = 0x04030201;
    h.RecordingType = 2;
    h.Reserved12 = 0xA1A2A3A4;
    h.VideoWidth = 640;
    h.VideoHeight = 480;
    h.StartTime = 1.5;
    h.NonZero40 = 0x40;
    h.NonZero44 = 0x44;
    h.RecordedSize = 0x48;
    h.Reserved52 = 0x52;
    h.PasswordText.Assign("049050");
    h.Text107.Assign("x");
    h.SummaryText.Assign("YWJj");
    h.Reserved619 = 0x619;
    h.Reserved623 = 0x623;
    const auto bytes = HeaderBytes(h);
    ASSERT_EQ(bytes.size(), 631u);
    // Reads four bytes at an offset as a little-endian 32-bit value. The first and last bytes are
    // cast to uint32_t so that a top byte of 0x80 or more reaches bit 31 without overflowing a
    // signed int.
    auto u32 = [&](size_t at) { return uint32_t(bytes[at]) | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24; };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QRV.");
    EXPECT_EQ(bytes[4], 0x01); // little-endian
    EXPECT_EQ(u32(4), 0x04030201u);
    EXPECT_EQ(u32(8), 2u);
    EXPECT_EQ(u32(12), 0xA1A2A3A4u);
    EXPECT_EQ(u32(16), 640u);
    EXPECT_EQ(u32(20), 480u);
    // Width ends at 23, so StartTime fills offsets 24 to 31. The low word at 24 is zero for 1.5,
    // and only the high word at 28 carries its bits.
    EXPECT_EQ(u32(28), 0x3FF80000u); // high word of the double 1.5
    EXPECT_EQ(u32(40), 0x40u);
    EXPECT_EQ(u32(44), 0x44u);
    EXPECT_EQ(u32(48), 0x48u);
    EXPECT_EQ(u32(52), 0x52u);
    // A short string is a length byte followed by its characters. The password's length is at 56
    // and its 50-character room runs to 106, so Text107 starts at 107. SummaryText's length is at
    // 363, with 255 characters from 364 to 618 before Reserved619.
    EXPECT_EQ(bytes[56], 6);
    EXPECT_EQ(std::string(bytes.begin() + 57, bytes.begin() + 63), "049050");
    EXPECT_EQ(bytes[107], 1);
    EXPECT_EQ(bytes[108], 'x');
    EXPECT_EQ(bytes[363], 4);
    EXPECT_EQ(std::string(bytes.begin() + 364, bytes.begin() + 368), "YWJj");
    EXPECT_EQ(u32(619), 0x619u);
    EXPECT_EQ(u32(623), 0x623u);
    // The trailer magic fills the last four bytes, 627 to 630.
    EXPECT_EQ(std::string(bytes.begin() + 627, bytes.end()), "ZaPm");
}

TEST(RecordingHeader, EveryByteSurvivesParseAndSerialize)
{
    // Random bytes stand for fields the player does not interpret and for characters
    // beyond a short string's length: all must be written back as they were read.
    std::mt19937 random(7);
    std::array<uint8_t, RecordingHeaderSize> in{};
    for (auto& b : in)
        b = static_cast<uint8_t>(random());
    // The fixed seed 7 makes the random header the same on every run, so a mismatch can be
    // repeated.
    const RecordingHeader h = ParseRecordingHeader(in);
    std::array<uint8_t, RecordingHeaderSize> out{};
    SerializeRecordingHeader(h, out);
    EXPECT_EQ(in, out);
}

TEST(RecordingHeader, ShortStringTextIsCappedAtCapacity)
{
    RecordingHeader h;
    // The length byte is set past the password's capacity of 50 without going through Assign.
    h.PasswordText.Length = 60; // a corrupt length byte
    EXPECT_EQ(h.PasswordText.Text().size(), 50u);
    // Assign stores at most 50 characters and sets the length to match, here 50 for a 70-character
    // string.
    h.PasswordText.Assign(std::string(70, '1'));
    EXPECT_EQ(h.PasswordText.Length, 50);
}

TEST(RecordingHeader, ValidityChecksRunInOrder)
{
    // Each case starts from a valid header, applies breakIt and names the fault expected. The
    // cases with several faults fix parts of the order: header magic before trailer magic,
    // recorded size before end time, and field 40 before field 44.
    struct Case {
        const char* name;
        void (*breakIt)(RecordingHeader&);
        THeaderFault fault;
    } cases[] = {
        {"valid", [](RecordingHeader&) {}, THeaderFault::None},
        {"header magic", [](RecordingHeader& h) { h.HeaderMagic[3] = '!'; }, THeaderFault::HeaderMagic},
        {"trailer magic", [](RecordingHeader& h) { h.TrailerMagic[0] = 'z'; }, THeaderFault::TrailerMagic},
        {"recorded size", [](RecordingHeader& h) { h.RecordedSize = 0; }, THeaderFault::RecordedSize},
        {"start 0", [](RecordingHeader& h) { h.StartTime = 0.0; }, THeaderFault::StartTime},
        {"start negative", [](RecordingHeader& h) { h.StartTime = -1.0; }, THeaderFault::StartTime},
        {"start NaN", [](RecordingHeader& h) { h.StartTime = std::numeric_limits<double>::quiet_NaN(); }, THeaderFault::StartTime},
        {"end 0", [](RecordingHeader& h) { h.EndTime = 0.0; }, THeaderFault::EndTime},
        {"end NaN", [](RecordingHeader& h) { h.EndTime = std::numeric_limits<double>::quiet_NaN(); }, THeaderFault::EndTime},
        {"field 40", [](RecordingHeader& h) { h.NonZero40 = 0; }, THeaderFault::Field40},
        {"field 44", [](RecordingHeader& h) { h.NonZero44 = 0; }, THeaderFault::Field44},
        // Several faults: the first in the order wins.
        {"44 and 40", [](RecordingHeader& h) { h.NonZero44 = 0; h.NonZero40 = 0; }, THeaderFault::Field40},
        {"end and size", [](RecordingHeader& h) { h.EndTime = 0; h.RecordedSize = 0; }, THeaderFault::RecordedSize},
        {"both magics", [](RecordingHeader& h) { h.TrailerMagic = {}; h.HeaderMagic = {}; }, THeaderFault::HeaderMagic},
        {"all zero", [](RecordingHeader& h) { h = RecordingHeader{}; }, THeaderFault::HeaderMagic},
        // The version is not part of the validity test.
        {"version 7", [](RecordingHeader& h) { h.HeaderVersion = 7; }, THeaderFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh valid header for each case, so one case's change does not carry into the next.
        RecordingHeader h = RecordingFixture::ValidHeader();
        c.breakIt(h);
        // HeaderFaultText is streamed only to make a failure readable. IsValidHeader must be true
        // exactly when no fault is found.
        EXPECT_EQ(FirstHeaderFault(h), c.fault) << HeaderFaultText(FirstHeaderFault(h));
        EXPECT_EQ(IsValidHeader(h), c.fault == THeaderFault::None);
    }
}

TEST(RecordHeader, RoundTripsAt21Bytes)
{
    RecordHeader r;
    r.SyncWord = RecordSyncWord;
    r.RecordType = 3;
    r.TimeStamp = 45000.123;
    r.TimeDelta = 0x01020304;
    r.BodySize = 0xFFFFFFF0;
    std::array<uint8_t, RecordHeaderSize> bytes{};
    SerializeRecordHeader(r, bytes);
    // The sync word is written as the first four bytes, followed by the type at 4 and the
    // TimeStamp double from 5 to 12.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RcHd");
    EXPECT_EQ(bytes[4], 3);
    // TimeDelta fills 13 to 16 and BodySize fills 17 to 20, each low byte first: 0x04 at 13, 0xF0
    // at 17 and 0xFF at 20.
    EXPECT_EQ(bytes[13], 0x04);
    EXPECT_EQ(bytes[17], 0xF0);
    EXPECT_EQ(bytes[20], 0xFF);
    EXPECT_EQ(ParseRecordHeader(bytes), r);
}

TEST(FrameHeader, RoundTripsAt13BytesWithUnreadHalvesKept)
{
    // The values go to offsets 0, 4, 6, 8, 10 and 12. The 0x1111 and 0x2222 halves beside width
    // and height must come back unchanged from ParseFrameHeader.
    FrameHeader f{0xDEADBEEF, 640, 0x1111, 480, 0x2222, 1};
    std::array<uint8_t, FrameHeaderSize> bytes{};
    SerializeFrameHeader(f, bytes);
    EXPECT_EQ(bytes[4], 0x80); // 640 = 0x0280
    EXPECT_EQ(bytes[5], 0x02);
    EXPECT_EQ(bytes[8], 0xE0); // 480 = 0x01E0
    EXPECT_EQ(bytes[12], 1);
    EXPECT_EQ(ParseFrameHeader(bytes), f);
}

TEST(RecordingFixture, ComposesRecordsAfterTheHeader)
{
    RecordingFixture f;
    EXPECT_EQ(f.Bytes().size(), 631u); // a header alone
    // AddAudio and AddVideo return the offset where their record starts. The audio record begins
    // right after the 631-byte header, and the video record begins 21 + 3 bytes later.
    const size_t audio = f.AddAudio(10, 3, {0xF1, 0x02});
    const size_t video = f.AddVideo(20, 1, 320, 240, {9, 9, 9});
    f.AddGarbage(5);
    const auto bytes = f.Bytes();
    EXPECT_EQ(audio, 631u);
    EXPECT_EQ(video, 631u + 21 + 3);
    // The video record is a 21-byte record header, a 13-byte frame header and 3 data bytes,
    // followed by the 5 garbage bytes.
    EXPECT_EQ(bytes.size(), video + 21 + 13 + 3 + 5);
    const auto record = ParseRecordHeader(std::span<const uint8_t, 21>(bytes.data() + video, 21));
    // A video record has type 2, and its TimeDelta is AddVideo's first argument. BodySize 16 is
    // the frame header's 13 bytes plus the 3 data bytes.
    EXPECT_EQ(record.RecordType, 2);
    EXPECT_EQ(record.BodySize, 16u);
    EXPECT_EQ(record.TimeDelta, 20u);
    const auto frame = ParseFrameHeader(std::span<const uint8_t, 13>(bytes.data() + video + 21, 13));
    EXPECT_EQ(frame.FrameWidth, 320);
    EXPECT_EQ(frame.FrameFlag, 1);
    // CutLast drops bytes from the end, the way a truncated file ends.
    f.CutLast(7);
    EXPECT_EQ(f.Bytes().size(), bytes.size() - 7);
}
