// The system's texts are Windows-1252 bytes; the screen speaks Unicode. These
// convert at that boundary and nowhere else.
#pragma once

#include <string>

// UTF-8 text of a Windows-1252 text.
std::string Cp1252ToUtf8(const char *text);
// Windows-1252 text of a UTF-8 text; what the code page lacks becomes '?'.
std::string Utf8ToCp1252(const std::string &utf8);
// Appends a code point's UTF-8 bytes.
void AppendUtf8(std::string &out, char32_t cp);
// The Unicode code point of one Windows-1252 byte (0xFFFD for the five unused bytes).
char32_t Cp1252CodePoint(unsigned char byte);
