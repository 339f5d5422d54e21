// The error popups of ZEB_errorV3, apart from the catalogue so that programs
// without a user interface can use the catalogue alone.
#include "errors/ZEB_errorV3.h"

#include "platform/ui/userint.h"

#include <cstdio>

namespace {

constexpr int kEmptyClass = -6;

// Negated in 64 bits: the smallest int has no positive int.
long long Negated(int code) {
    return -static_cast<long long>(code);
}

} // namespace

void ZEB_Fehlerpopup(int code) {
    if (ZEB_Fehlerklasse(code) == kEmptyClass)
        return;
    char title[52];
    std::snprintf(title, sizeof title, sgSprache == 2 ? "Error #%lld" : "Fehler #%lld",
                  Negated(code));
    MessagePopup(title, ZEB_Fehlermeldung(code));
}

void ZEB_Fehlerpopup2(int code, const char *title) {
    if (ZEB_Fehlerklasse(code) == kEmptyClass)
        return;
    char number[20];
    std::snprintf(number, sizeof number, " #%lld", Negated(code));
    // A caller's title is cut to 86 characters, so that the number always fits.
    char composed[100];
    if (std::snprintf(composed, sizeof composed, "%.86s%s", title ? title : "", number) < 0)
        return;
    MessagePopup(composed, ZEB_Fehlermeldung(code));
}
