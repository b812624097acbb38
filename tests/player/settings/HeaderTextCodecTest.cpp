/*
 * Tests the codecs for header text. Passwords are scrambled into three decimal digits per byte,
 * and summaries are stored as Base64 of their UTF-8 bytes within a character limit. Each pair is
 * checked against known vectors, round trips and malformed input. A stored summary that does not
 * decode is shown as its own characters, converted from the code page named by QRV_CODEPAGE.
 * ScopedCodePage sets that variable for a single test and restores it afterwards.
 */
#include "HeaderTextCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

using namespace qrv;

namespace {

// Joins count copies of text; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// QRV_CODEPAGE for the length of one test.
class ScopedCodePage {
public:
    // Saves any value already set so the destructor can put it back; setenv's last argument 1
    // overwrites it.
    explicit ScopedCodePage(const char* codePage)
    {
        if (const char* old = std::getenv("QRV_CODEPAGE"))
            m_old = old;
        setenv("QRV_CODEPAGE", codePage, 1);
    }
    // Puts back the saved value, or removes the variable if it was unset, so later tests see the
    // environment as it was.
    ~ScopedCodePage() { m_old ? setenv("QRV_CODEPAGE", m_old->c_str(), 1) : unsetenv("QRV_CODEPAGE"); }

private:
    // Empty when QRV_CODEPAGE was unset at construction.
    std::optional<std::string> m_old;
};

const std::string Han = "\xED\x95\x9C";           // a Korean character, 3 UTF-8 bytes
const std::string Emoji = "\xF0\x9F\x98\x80";      // 4 UTF-8 bytes

} // namespace

// Worked out by hand from the scrambling rule (state starts at 6481 = 0x1951):
//   '1' 0x31 ^ 0x19 = 0x28 =  40; state = (6481 + 40) * 18211 + 53566 mod 65536 = 56265 (0xDBC9)
//   '2' 0x32 ^ 0xDB = 0xE9 = 233; state = (56265 + 233) * 18211 + 53566 mod 65536 = 23444 (0x5B94)
//   '3' 0x33 ^ 0x5B = 0x68 = 104; state = (23444 + 104) * 18211 + 53566 mod 65536 = 18610 (0x48B2)
//   '4' 0x34 ^ 0x48 = 0x7C = 124
TEST(Password, EncodesAKnownVector)
{
    // Each byte becomes a zero-padded group of three digits, so the scrambled value 40 is written
    // as 040.
    EXPECT_EQ(EncodePassword("1234"), "040233104124");
    EXPECT_EQ(DecodePassword("040233104124"), "1234");
}

TEST(Password, RoundTripsAnyBytes)
{
    const std::string cases[] = {
        "",
        "a",
        "password",
        std::string("\x80\xFF\x00\x7F", 4),
        "\xC7\xD1\xB1\xDB",            // Korean in CP949
        std::string(16, '\xFF'),
        std::string(16, '\0'),
        "0123456789abcdef",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const std::string digits = EncodePassword(bytes);
        // Three digits per byte for every input, including zero bytes and 0xFF.
        EXPECT_EQ(digits.size(), 3 * bytes.size());
        EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
        EXPECT_EQ(DecodePassword(digits), bytes);
    }
}

TEST(Password, EachByteDependsOnThoseBeforeIt)
{
    // The same byte scrambles differently at different places, and a change early on
    // changes the digits of every later byte.
    const std::string a = EncodePassword("aaaa");
    // The same byte at positions 0 and 1 gives different groups, because the state moves on after
    // each byte.
    EXPECT_NE(a.substr(0, 3), a.substr(3, 3));
    const std::string b = EncodePassword("baaa");
    // A different first byte changes the state fed to every later byte, so all four groups differ.
    for (size_t group = 0; group < 4; ++group)
        EXPECT_NE(a.substr(group * 3, 3), b.substr(group * 3, 3)) << group;
}

TEST(Password, DecodesShortAndNonNumericGroups)
{
    // The group 489 keeps 489 - 256 = 233, so 040489 decodes like 040233. A group that is not a
    // number decodes like 000 and moves the state on from that 0.
    struct Case {
        const char* name;
        std::string digits;
        std::string expected;
    } cases[] = {
        // A last group of two or one digits is still a byte: "23" is 23, 23 ^ 0xDB = 0xCC.
        {"short last group of two", "04023", "1\xCC"},
        {"short last group of one", "0402", "1\xD9"},
        {"a group above 255 keeps its low 8 bits", "040489", DecodePassword("040233")},
        // A group that is not a number counts as 0 and moves the state on like "000".
        {"letters", "abc233", DecodePassword("000233")},
        {"blank inside", "1 2233", DecodePassword("000233")},
        {"digit then letter", "04x233", DecodePassword("000233")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodePassword(c.digits), c.expected);
    }
    // A lone 000 gives one byte equal to the state's starting high byte, since 0 XOR x is x.
    EXPECT_EQ(DecodePassword("000").size(), 1u);
    EXPECT_EQ(DecodePassword("000")[0], '\x19'); // 0 ^ (6481 >> 8)
}

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors)
{
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        // decoded starts non-empty, so the check also shows that Base64Decode replaces its output
        // rather than appending to it.
        std::string decoded = "stale";
        EXPECT_TRUE(Base64Decode(c.text, decoded));
        EXPECT_EQ(decoded, c.bytes);
    }
}

TEST(Base64, RejectsWhatIsNotBase64)
{
    // Rejected inputs: wrong padding counts, lengths that are not a multiple of four, characters
    // outside the alphabet, padding in the middle or followed by more data, a trailing newline,
    // padding alone and blanks.
    for (const char* text : {"Zg=", "Zm9vY", "Zm9v!A==", "Z===", "Zg==Zg==", "Zm=v", "Zm9v\n", "====", "  "}) {
        SCOPED_TRACE(text);
        std::string decoded;
        EXPECT_FALSE(Base64Decode(text, decoded));
    }
}

TEST(Summary, KoreanTextRoundTrips)
{
    const std::string text = "\xED\x95\x9C\xEA\xB8\x80 \xEC\x9A\x94\xEC\x95\xBD"; // "한글 요약"
    // The stored form is the Base64 of the UTF-8 bytes, and empty text maps to an empty stored
    // form both ways.
    const std::string stored = EncodeSummary(text);
    EXPECT_EQ(stored, "7ZWc6riAIOyalOyVvQ==");
    EXPECT_EQ(DecodeSummary(stored), text);
    EXPECT_EQ(EncodeSummary(""), "");
    EXPECT_EQ(DecodeSummary(""), "");
}

TEST(Summary, AStoredFormThatDoesNotDecodeShowsTheStoredCharacters)
{
    // The fallback converts the stored bytes from CP949, so the code page is fixed for this test.
    ScopedCodePage codePage("CP949");
    struct Case {
        const char* name;
        std::string stored;
        std::string shown;
    } cases[] = {
        {"plain text in the code page", "\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},
        {"length not a multiple of four", "abc", "abc"},
        {"Base64 of bytes that are not UTF-8", "/w==", "/w=="},
        {"Base64 of UTF-8 cut inside a character", Base64Encode("\xED\x95"), Base64Encode("\xED\x95")},
    };
    // A stored form is decoded only if it is valid Base64 whose bytes are valid UTF-8. Anything
    // else is shown as the stored characters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeSummary(c.stored), c.shown);
    }
}

TEST(Summary, AnEncodedFormCutAt255CharactersDoesNotDecodeWhole)
{
    const std::string text = Repeat(Han, 100); // 300 bytes, 400 Base64 characters
    // 255 is not a multiple of four, so the cut form is no longer valid Base64.
    const std::string stored = EncodeSummary(text).substr(0, MaxStoredSummaryChars);
    EXPECT_NE(DecodeSummary(stored), text);
    EXPECT_EQ(DecodeSummary(stored), stored); // it shows the stored characters instead
}

TEST(Summary, CutForStorageFitsAndDecodesBackWhole)
{
    // 189 bytes encode to 189 / 3 * 4 = 252 characters, the most that fit within the limit. That
    // leaves room for 63 three-byte characters (189 bytes) or 47 four-byte ones (188 bytes). After
    // a leading 'a' only 62 three-byte characters fit (187 bytes), since a 63rd would make 190.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short text unchanged", "hello " + Han, "hello " + Han},
        {"ASCII cut to 189 bytes", std::string(300, 'x'), std::string(189, 'x')},
        {"exactly 189 bytes", std::string(189, 'y'), std::string(189, 'y')},
        {"three-byte characters: 63 of them", Repeat(Han, 100), Repeat(Han, 63)},
        {"a split character is left out", "a" + Repeat(Han, 100), "a" + Repeat(Han, 62)},
        {"four-byte characters: 47 of them", Repeat(Emoji, 60), Repeat(Emoji, 47)},
        {"invalid bytes become ?", std::string("a\xFF" "b\xED\x95"), "a?b??"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each byte that is not part of a whole UTF-8 character becomes ?, so the cut two-byte
        // tail gives two.
        const std::string cut = CutSummaryForStorage(c.text);
        EXPECT_EQ(cut, c.expected);
        const std::string stored = EncodeSummary(cut);
        // Every cut text must encode within MaxStoredSummaryChars and decode back unchanged.
        EXPECT_LE(stored.size(), MaxStoredSummaryChars);
        EXPECT_EQ(DecodeSummary(stored), cut);
    }
}
