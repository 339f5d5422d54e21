// The message catalogue of ZEB_errorV3: a German and an English text for each
// error class that has a row, and the default pair for every other class.
#pragma once

struct CatalogueRow {
    int errorClass;
    const char *german;
    const char *english;
};

extern const CatalogueRow kCatalogue[];
extern const int kCatalogueRows;
// [0] German, [1] English.
extern const char *const kDefaultText[2];
