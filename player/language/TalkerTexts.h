#pragma once

// The talkers panel's texts: section "Talkers" of the language files, read through the
// language table (TLanguageTable::SectionText); a text the loaded file lacks is the
// built-in Korean one, as for the table's own keys.

#include <string>
#include <string_view>

namespace qrv {

enum class TTalkerText {
    Title,        // the panel's caption
    Menu,         // the function menu's entry
    DefaultName,  // "Talker %d"
    Mute,
    Solo,
    Reset,
    SkipSilence,
    Analysing,    // "... %d%%"
    JumpAnyone,   // the jump target "anyone"
    NextUtterance,
    PreviousUtterance,
    NoTalkers,
};

// The key's name in the file ("TALKERS_TITLE") and its built-in text.
std::string_view TalkerTextKey(TTalkerText text);
std::string_view TalkerTextBuiltIn(TTalkerText text);

// The current text from the process-wide language table.
std::string TalkerText(TTalkerText text);

} // namespace qrv
