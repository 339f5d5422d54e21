/*
 * Turns an error code into its class and copies the class's text, in the language sgSprache
 * selects, into one shared buffer.
 */
#include "errors/ZEB_errorV3.h"

#include "errors/catalogue.h"

#include <cstring>

int sgSprache = 1;

namespace {
// The longest text (class -1002, German) takes 193 bytes with its terminator.
char g_message[600];
} // namespace

int ZEB_Fehlerklasse(int code) {
    // The division drops the site: -403011 gives -403.
    return code / 1000;
}

char *ZEB_Fehlermeldung(int code) {
    const int errorClass = ZEB_Fehlerklasse(code);
    const bool english = sgSprache == 2;
    // Stands when no row matches the class.
    const char *text = kDefaultText[english ? 1 : 0];
    for (int i = 0; i < kCatalogueRows; ++i) {
        if (kCatalogue[i].errorClass == errorClass) {
            text = english ? kCatalogue[i].english : kCatalogue[i].german;
            break;
        }
    }
    std::strcpy(g_message, text);
    return g_message;
}

void ZEB_Fehlersprache(int language) {
    sgSprache = language;
}
