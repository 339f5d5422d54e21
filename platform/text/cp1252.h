// The system's texts are Windows-1252 bytes; the screen speaks Unicode. These
// convert at that boundary and nowhere else.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 text of a Windows-1252 text.
std::string Cp1252ToUtf8(const char *text);
// Windows-1252 text of a UTF-8 text; what the code page lacks becomes '?'.
std::string Utf8ToCp1252(const std::string &utf8);
// The length of the UTF-8 sequence at p (of at most left bytes), or 0 when
// it is none (overlong, beyond Unicode, a surrogate); the code point goes to cp.
size_t Utf8Sequence(const unsigned char *p, size_t left, char32_t *cp);
// Appends a code point's UTF-8 bytes.
void AppendUtf8(std::string &out, char32_t cp);
// The Unicode code point of one Windows-1252 byte (0xFFFD for the five unused bytes).
char32_t Cp1252CodePoint(unsigned char byte);
