// The catalogue's German texts as the tests' fixture holds them (UTF-8, one
// code a line, "\n" for a line break): every text the error display shows.
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> CatalogueGermanTexts(const char *path) {
    std::vector<std::string> texts;
    std::ifstream catalogue(path);
    for (std::string line; std::getline(catalogue, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t from = line.find('\t') + 1;
        std::string german;
        for (size_t i = from; i < line.size() && line[i] != '\t'; ++i) {
            const bool lineFeed = line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n';
            german += lineFeed ? '\n' : line[i];
            i += lineFeed ? 1 : 0;
        }
        texts.push_back(german);
    }
    return texts;
}

// Reasons as long as the error display's second line gets: a line gone, a
// name that did not resolve.
inline const char *const kLongReasons[] = {
    "COM1: Leitung unterbrochen (Ger\xC3\xA4t oder Adapter getrennt)",
    "COM8: Namensaufl\xC3\xB6sung f\xC3\xBCr geraeteserver-halle3.werk.example ohne Antwort"};
