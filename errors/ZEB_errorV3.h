// Error codes and their messages. A code is 0 for success or
// class * 1000 - site, with a negative class and a site from 0 to 999; the
// class alone selects the message text.
#pragma once

// 2 selects English; every other value German (1).
extern int sgSprache;

// The class of a code: code / 1000, truncated toward zero.
int ZEB_Fehlerklasse(int code);

// The text of the code's class in the current language, in a module buffer
// that the next lookup overwrites. Windows-1252.
char *ZEB_Fehlermeldung(int code);
void ZEB_Fehlersprache(int language);

// Message popups: the code in the title, its text as the message. Nothing is
// shown for class -6, whose text is empty.
void ZEB_Fehlerpopup(int code);
void ZEB_Fehlerpopup2(int code, const char *title);
