/*
 * Tests a list of fixed-size items kept in one memory block. Capacity is reserved as the request
 * plus 100, a full list grows by 101 entries, and a smaller request never shrinks it. A bad index
 * throws EListOutOfRange with a fixed message, and Clear releases the initial reservation. Items
 * compare byte by byte, except in TRecordInfoList, which compares timestamps at the precision its
 * CompareMode selects. Record lists hold 40-byte items and key lists 12-byte items, and both
 * reserve 10000 entries by default.
 */
#include "UnitFixListMemory.h"
#include "UnitKeyRecordInfoList.h"
#include "UnitRecordInfoList.h"
#include "OleDateTime.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qrv;

namespace {

// PlayTime and PayloadPos (three times PlayTime) let each entry be recognised after the block has
// moved.
TRecordInfo EntryWithPlayTime(uint32_t playTime)
{
    TRecordInfo entry;
    entry.PlayTime = playTime;
    entry.PayloadPos = playTime * 3;
    return entry;
}

} // namespace

TEST(TFixListMemory, CreateReservesInitialCapacityPlusHeadroom)
{
    // The constructor takes the item size and an initial capacity, and reserves 100 more: 10000
    // gives 10100.
    TFixListMemory list(40, 10000);
    EXPECT_EQ(list.Capacity(), 10100);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.ItemSize(), 40);
    TRecordInfoList records;
    EXPECT_EQ(records.Capacity(), 10100);
    EXPECT_EQ(records.ItemSize(), 40);
    TKeyRecordInfoList keys;
    EXPECT_EQ(keys.Capacity(), 10100);
    EXPECT_EQ(keys.ItemSize(), 12);
}

TEST(TFixListMemory, FullListGrowsBy101Entries)
{
    TRecordInfoList list;
    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
    struct Step {
        int adds;     // total Add calls so far
        int capacity; // capacity after them
    } steps[] = {{1, 101}, {101, 101}, {102, 202}, {202, 202}, {203, 303}, {304, 404}};
    int added = 0;
    for (const auto& step : steps) {
        while (added < step.adds) {
            const auto entry = EntryWithPlayTime(static_cast<uint32_t>(added));
            // Add returns the index of the new entry.
            EXPECT_EQ(list.Add(&entry), added);
            ++added;
        }
        SCOPED_TRACE(step.adds);
        EXPECT_EQ(list.Capacity(), step.capacity);
        EXPECT_EQ(list.Count(), step.adds);
    }
    // Every entry survives the moves of the block, at Data + i * ItemSize.
    const auto* first = static_cast<const std::byte*>(list.GetItem(0));
    for (int i = 0; i < added; ++i) {
        TRecordInfo copy;
        const TRecordInfo* item = list.Get(i, copy);
        // The entries are contiguous with a stride of ItemSize, 40 bytes here.
        EXPECT_EQ(reinterpret_cast<const std::byte*>(item), first + 40 * i);
        EXPECT_EQ(copy.PlayTime, static_cast<uint32_t>(i));
        EXPECT_EQ(copy.PayloadPos, static_cast<uint32_t>(i) * 3);
        // The default Sync and Tag bytes of a TRecordInfo must also survive the copies.
        EXPECT_EQ(std::memcmp(copy.Sync, "RcHd", 4), 0);
        EXPECT_EQ(std::memcmp(copy.Tag, "KxIx", 4), 0);
    }
}

TEST(TFixListMemory, SetCapacityNeverShrinks)
{
    TFixListMemory list(12, 0);
    EXPECT_EQ(list.Capacity(), 0); // 0 is not above 0: nothing reserved
    // A request above the current capacity gives the request plus 100: 50 gives 150. The request
    // of 149 is below 150 and is ignored, while 151 gives 251.
    list.SetCapacity(50);
    EXPECT_EQ(list.Capacity(), 150);
    list.SetCapacity(149);
    EXPECT_EQ(list.Capacity(), 150);
    list.SetCapacity(151);
    EXPECT_EQ(list.Capacity(), 251);
}

TEST(TFixListMemory, GetItemOutOfRangeRaisesNamedError)
{
    TKeyRecordInfoList list;
    TKeyRecordInfo entry;
    list.Add(&entry);
    list.Add(&entry);
    EXPECT_NO_THROW(list.GetItem(list.Count() - 1));
    // One before the start, one past the end (Count) and far beyond all throw. Count - 1 does not.
    for (int32_t index : {-1, list.Count(), 10000}) {
        SCOPED_TRACE(index);
        try {
            list.GetItem(index);
            ADD_FAILURE() << "no exception";
        } catch (const EListOutOfRange& error) {
            EXPECT_STREQ(error.what(), "TKVTFixListMemory.GetItem - Out of range");
        }
    }
    TRecordInfoList records;
    TRecordInfo out;
    // Get on an empty list throws the same error.
    EXPECT_THROW(records.Get(0, out), EListOutOfRange);
}

// The result is a minus b at the first differing byte, taken as unsigned values: 0x01 - 0xFF =
// -254.
TEST(TFixListMemory, CompareReturnsFirstByteDifference)
{
    TFixListMemory list(4, 0);
    struct Case {
        uint8_t a[4];
        uint8_t b[4];
        int32_t expected;
    } cases[] = {
        {{0x01, 0, 0, 0}, {0xFF, 0, 0, 0}, -254},
        {{0xFF, 0, 0, 0}, {0x01, 0, 0, 0}, 254},
        {{7, 7, 7, 9}, {7, 7, 7, 3}, 6},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.Compare(c.a, c.b), c.expected);
    TFixListMemory empty(0, 0);
    // With an item size of 0 no bytes are compared, so the result is 0.
    EXPECT_EQ(empty.Compare(cases[0].a, cases[0].b), 0);
}

// Mode 1 compares to the minute, 2 to the second and 3 to the millisecond. Mode 0, and any other
// value such as 7, compares exactly. PlayTime never takes part.
TEST(TRecordInfoList, CompareUsesTimeStampAtModePrecision)
{
    auto at = [](int hour, int minute, int second, int ms, int day = 15) {
        TRecordInfo entry;
        entry.TimeStamp = *CalendarToOleDate({2024, 5, day, hour, minute, second, ms});
        entry.PlayTime = static_cast<uint32_t>(second); // differs, must not matter
        return entry;
    };
    struct Case {
        uint8_t mode;
        TRecordInfo a, b;
        int32_t expected;
    } cases[] = {
        {1, at(10, 15, 1, 0), at(10, 15, 59, 0), 0},
        {1, at(10, 16, 0, 0), at(10, 15, 59, 0), 1},
        {1, at(10, 15, 0, 0, 14), at(10, 15, 0, 0), -1}, // the date counts
        {2, at(10, 15, 1, 0), at(10, 15, 1, 999), 0},
        {2, at(10, 15, 1, 0), at(10, 15, 2, 0), -1},
        {3, at(10, 15, 1, 5), at(10, 15, 1, 5), 0},
        {3, at(10, 15, 1, 6), at(10, 15, 1, 5), 1},
        {0, at(10, 15, 1, 6), at(10, 15, 1, 5), 1},
        {0, at(10, 15, 1, 5), at(10, 15, 1, 5), 0},
        {7, at(10, 15, 1, 0), at(10, 15, 59, 0), -1}, // other modes compare exactly
    };
    TRecordInfoList list;
    EXPECT_EQ(list.CompareMode, 0);
    for (const auto& c : cases) {
        // TRecordInfo is packed: its fields are copied out before a stream takes them by reference.
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " " << double{c.a.TimeStamp} << " vs "
                                        << double{c.b.TimeStamp});
        list.CompareMode = c.mode;
        EXPECT_EQ(list.Compare(&c.a, &c.b), c.expected);
    }
    // Sub-millisecond differences vanish at mode 3 but not at mode 0.
    TRecordInfo a = at(10, 15, 1, 5), b = a;
    // OLE dates count days, so 1e-10 is about 8.64 microseconds: below a millisecond, yet enough
    // for an exact comparison to tell a and b apart.
    b.TimeStamp += 1e-10;
    list.CompareMode = 3;
    EXPECT_EQ(list.Compare(&a, &b), 0);
    list.CompareMode = 0;
    EXPECT_EQ(list.Compare(&a, &b), -1);
}

TEST(TRecordInfoList, ClearReleasesTheInitialReservation)
{
    TRecordInfoList list;
    const auto entry = EntryWithPlayTime(1);
    list.Add(&entry);
    EXPECT_EQ(list.Capacity(), 10100);
    // After Clear the capacity is 0, so the next Add grows by 101 rather than restoring 10100.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(list.Add(&entry), 0);
    EXPECT_EQ(list.Capacity(), 101);
}
