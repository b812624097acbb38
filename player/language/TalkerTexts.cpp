/*
 * Maps each TTalkerText to its key and built-in text by indexing a table in enum order. TalkerText
 * asks the language table for the key in section "Talkers" and uses the built-in text when the
 * loaded file has none.
 */
#include "TalkerTexts.h"

#include "UnitLanguage.h"

#include <array>

namespace qrv {

namespace {

struct TEntry {
    std::string_view Key;
    std::string_view BuiltIn;
};

// Rows must follow the order of TTalkerText, since the enum value is the index. Example: Title is
// 0, so row 0 holds "TALKERS_TITLE".
constexpr std::array<TEntry, 12> Entries = {{
    {"TALKERS_TITLE", "화자"},
    {"TALKERS_MENU", "화자 패널"},
    {"TALKERS_DEFAULT_NAME", "화자 %d"},
    {"TALKERS_MUTE", "음소거"},
    {"TALKERS_SOLO", "단독"},
    {"TALKERS_RESET", "초기화"},
    {"TALKERS_SKIP_SILENCE", "무음 건너뛰기"},
    {"TALKERS_ANALYSING", "화자 분석 중… %d%%"},
    {"TALKERS_JUMP_ANYONE", "N/P: 모든 화자"},
    {"TALKERS_NEXT", "다음 발화"},
    {"TALKERS_PREVIOUS", "이전 발화"},
    {"TALKERS_NONE", "이 녹화에는 화자가 없습니다"},
}};

constexpr std::string_view Section = "Talkers";

} // namespace

std::string_view TalkerTextKey(TTalkerText text) { return Entries[static_cast<size_t>(text)].Key; }

std::string_view TalkerTextBuiltIn(TTalkerText text) { return Entries[static_cast<size_t>(text)].BuiltIn; }

std::string TalkerText(TTalkerText text)
{
    // SectionText matches section and key without regard to ASCII case, and it holds only
    // non-empty values, so an empty line in the file also falls back to the built-in text.
    return LanguageTable().SectionText(Section, TalkerTextKey(text)).value_or(std::string(TalkerTextBuiltIn(text)));
}

} // namespace qrv
