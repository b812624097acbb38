#pragma once

// A text of the language table as the Qt layer shows it.

#include "UnitLanguage.h"

#include <QString>

namespace qrv {

inline QString Lang(TLangMsg key) { return QString::fromStdString(LangText(key)); }

} // namespace qrv
