/*
 * Checks the error texts a user gets to see, in German and English, against a catalogue file and
 * the table in the operator's guide. The catalogue is read as UTF-8 and turned into Windows-1252,
 * the encoding the lookup returns; the guide is compared the other way round, in UTF-8. Pop-ups
 * are caught by a sink that stores title and message in a global list. The chosen language is
 * global state in the code under test, so whatever switches it has to set it back to 1, or later
 * tests read the wrong texts.
 */
#include "errors/ZEB_errorV3.h"
#include "platform/text/cp1252.h"
#include "platform/ui/userint_testing.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Texts {
    std::string german, english; // Windows-1252
};

// The catalogue as the fixture gives it, in UTF-8, turned into Windows-1252.
std::map<std::string, Texts> Fixture() {
    // OVIK3_FIXTURES is a string literal from the build and is joined to the file name. A file
    // that cannot be opened gives an empty map, which the row count in the first test reports.
    std::ifstream in(OVIK3_FIXTURES "/catalogue.tsv");
    std::map<std::string, Texts> rows;
    std::string line;
    auto unescape = [](const std::string &s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            // A backslash followed by n stands for a line break, as a row cannot hold a real one.
            // Any other backslash is kept, and the length check keeps one at the end of a field
            // from reading past it.
            const bool lineBreak = s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n';
            out += lineBreak ? '\n' : s[i];
            i += lineBreak ? 1 : 0;
        }
        return Utf8ToCp1252(out);
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string cls, de, en;
        // A missing field leaves its string empty and raises no error, so a class may have no
        // text.
        std::getline(fields, cls, '\t');
        std::getline(fields, de, '\t');
        std::getline(fields, en, '\t');
        rows[cls] = {unescape(de), unescape(en)};
    }
    return rows;
}

// Copies the text before it resets the language, because ZEB_Fehlermeldung returns a shared buffer
// that the next call overwrites.
std::string Lookup(int code, int language) {
    ZEB_Fehlersprache(language);
    std::string text = ZEB_Fehlermeldung(code);
    ZEB_Fehlersprache(1);
    return text;
}

class Catalogue : public ::testing::Test {
  protected:
    std::map<std::string, Texts> fixture = Fixture();
};

TEST_F(Catalogue, EveryRowInBothLanguages) {
    ASSERT_EQ(fixture.size(), 96u); // 95 classes and the default
    for (const auto &[cls, texts] : fixture) {
        if (cls == "default")
            continue;
        // For class -403 the codes tried are -403000, -403001 and -403999, the first two and the
        // last of its thousand.
        const int c = std::stoi(cls);
        // Class 0 holds -999 to 999; every other class its own thousand.
        const std::vector<int> codes =
            c == 0 ? std::vector<int>{0, 1, -1, 999, -999}
                   : std::vector<int>{c * 1000, c * 1000 - 1, c * 1000 - 999};
        for (int code : codes) {
            EXPECT_EQ(Lookup(code, 1), texts.german) << code;
            EXPECT_EQ(Lookup(code, 2), texts.english) << code;
        }
    }
}

TEST_F(Catalogue, ClassesWithoutARowGetTheDefaultText) {
    const Texts &fallback = fixture.at("default");
    const int gaps[] = {-1,   -2,   -104, -109,  -115,  -116, -121, -305,    -306, -309,
                        -313, -314, -318, -320,  -501,  -502, -504, -506,    -508, -761,
                        -762, -781, -782, -1006, -1009, 5,    1,    -2147483};
    for (int cls : gaps) {
        // The 7 moves the code away from zero so that it stays in its class: -104 gives -104007
        // and 5 gives 5007. The lowest gap gives -2147483007, which still fits an int.
        EXPECT_EQ(Lookup(cls * 1000 - (cls < 0 ? 7 : -7), 1), fallback.german) << cls;
        EXPECT_EQ(Lookup(cls * 1000, 2), fallback.english) << cls;
    }
    EXPECT_EQ(Lookup(INT_MIN, 1), fallback.german);
    EXPECT_EQ(Lookup(INT_MAX, 2), fallback.english);
    // Together with -2999 this marks the outer ends of classes -1 and -2, right next to class 0,
    // which has a text of its own.
    EXPECT_EQ(Lookup(-1000, 1), fallback.german);
    EXPECT_EQ(Lookup(-2999, 1), fallback.german);
}

TEST_F(Catalogue, LanguageValuesOtherThanTwoMeanGerman) {
    for (int language : {0, 1, 3, -1, INT_MIN})
        EXPECT_EQ(Lookup(-8101, language), "Timer konnte nicht angesprochen werden");
    EXPECT_EQ(Lookup(-8101, 2), "Unable to set timer");
    // Class -6 has a row with empty texts, so the result is empty and not the default text.
    EXPECT_EQ(Lookup(-6500, 1), "");
    EXPECT_EQ(Lookup(-6500, 2), "");
}

TEST_F(Catalogue, GermanLettersAreSingleBytes) {
    EXPECT_EQ(Lookup(-403011, 1), "Keine Antwort vom Ger\xE4t");
    // The literal is split because the e after \xDF would be read as one more hex digit.
    EXPECT_EQ(Lookup(-500025, 1), "Parameter au\xDF"
                                  "erhalb der Grenzwerte");
    std::string longest = Lookup(-1002000, 1);
    // The length guards against a cut: this text has to come out of the message buffer whole.
    EXPECT_EQ(longest.size(), 192u);
}

TEST(MessageBuffer, IsSharedAndOverwritten) {
    char *first = ZEB_Fehlermeldung(-402020);
    char *second = ZEB_Fehlermeldung(0);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Es ist kein Fehler aufgetreten");
    EXPECT_STREQ(ZEB_Fehlermeldung(-402999), ZEB_Fehlermeldung(-402020));
}

// The sink lambda captures nothing, so it needs a place outside the fixture to store what it is
// given.
std::vector<std::pair<std::string, std::string>> g_popups;

class Popups : public ::testing::Test {
  protected:
    void SetUp() override {
        g_popups.clear();
        SetPopupSink(
            [](const char *title, const char *message) { g_popups.emplace_back(title, message); });
    }
    void TearDown() override {
        // Takes the sink out and restores German even when a test stopped early after switching
        // the language.
        SetPopupSink(nullptr);
        ZEB_Fehlersprache(1);
    }
    using Shown = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(Popups, TitleCarriesTheNumberInTheCurrentLanguage) {
    ZEB_Fehlerpopup(-8101);
    ZEB_Fehlersprache(2);
    ZEB_Fehlerpopup(-8101);
    ZEB_Fehlerpopup2(-402020, "Verbindung");
    ZEB_Fehlersprache(1);
    ZEB_Fehlerpopup(0);
    ZEB_Fehlerpopup(5);
    ZEB_Fehlerpopup2(-402020, "");
    // The number shown is the code with its sign turned, so -8101 gives #8101 and 5 gives #-5. An
    // empty title still leaves the blank before the #.
    EXPECT_EQ(g_popups, (Shown{
                            {"Fehler #8101", "Timer konnte nicht angesprochen werden"},
                            {"Error #8101", "Unable to set timer"},
                            {"Verbindung #402020", "Errormessage (NAK) received from device"},
                            {"Fehler #0", "Es ist kein Fehler aufgetreten"},
                            {"Fehler #-5", "Es ist kein Fehler aufgetreten"},
                            {" #402020", "Fehlermeldung (NAK) vom Ger\xE4t erhalten"},
                        }));
}

TEST_F(Popups, NothingForTheEmptyClass) {
    // The whole of class -6 is tried, at both ends and inside. Its text is empty, so no window may
    // open, whatever title is passed; the neighbours -5999 and -7000 show one again.
    for (int code : {-6000, -6500, -6999}) {
        ZEB_Fehlerpopup(code);
        ZEB_Fehlerpopup2(code, "x");
    }
    EXPECT_TRUE(g_popups.empty());
    ZEB_Fehlerpopup(-5999);
    ZEB_Fehlerpopup(-7000);
    EXPECT_EQ(g_popups.size(), 2u);
}

TEST_F(Popups, ExtremeCodesAndLongTitlesFit) {
    // Turning the sign of INT_MIN overflows an int, yet the title has to show 2147483648.
    ZEB_Fehlerpopup(INT_MIN);
    ZEB_Fehlerpopup(INT_MAX);
    // The longest title that fits beside the longest number: 86 characters and the 13 of "
    // #-1000000000" make 99. Anything beyond 86 is cut from the title, never from the number.
    const std::string title86(86, 'T');
    ZEB_Fehlerpopup2(1000000000, title86.c_str());
    ZEB_Fehlerpopup2(INT_MIN, (title86 + "cut here").c_str());
    ASSERT_EQ(g_popups.size(), 4u);
    EXPECT_EQ(g_popups[0].first, "Fehler #2147483648");
    EXPECT_EQ(g_popups[1].first, "Fehler #-2147483647");
    EXPECT_EQ(g_popups[2].first, title86 + " #-1000000000");
    EXPECT_EQ(g_popups[2].first.size(), 99u);
    EXPECT_EQ(g_popups[3].first, title86 + " #2147483648");
}

TEST(Cp1252, RoundTripsTheGermanLetters) {
    const char *german = "\xE4\xF6\xFC\xC4\xD6\xDC\xDF \x80";
    EXPECT_EQ(Cp1252ToUtf8(german), "äöüÄÖÜß €");
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(german)), german);
    // Each byte of the incomplete sequence becomes its own question mark; a whole character
    // without a place in Windows-1252, like the tick below, becomes just one.
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82"), "??"); // cut-off sequence
    EXPECT_EQ(Utf8ToCp1252("€…✓"), "\x80\x85?");
}

TEST_F(Catalogue, BusyClassBoundaries) {
    // The tick treats exactly the codes of class -405 as no error.
    for (int code : {-405000, -405061, -405999})
        EXPECT_EQ(ZEB_Fehlerklasse(code), -405) << code;
    // The codes right beside the class on either side, -404999 and -406000, must not count as
    // busy.
    EXPECT_EQ(ZEB_Fehlerklasse(-404999), -404);
    EXPECT_EQ(ZEB_Fehlerklasse(-406000), -406);
}

// The operator's guide names every kind of error the program reports, with
// the catalogue's German text: its table is read and held against the
// catalogue.
TEST(Guide, ErrorTableIsTheCatalogues) {
    std::ifstream in(OVIK3_GUIDE);
    // Without this stop a missing guide would look like an empty table.
    ASSERT_TRUE(in) << OVIK3_GUIDE;
    std::vector<int> kinds;
    for (std::string line; std::getline(in, line);) {
        // "| 403 | Keine Antwort vom Gerät | ... |"
        if (line.rfind("| ", 0) != 0 || line.size() < 4 ||
            !std::isdigit(static_cast<unsigned char>(line[2])))
            continue;
        std::istringstream cells(line.substr(2));
        std::string kind, text;
        std::getline(cells, kind, '|');
        std::getline(cells, text, '|');
        const int number = std::stoi(kind);
        // Takes off exactly one character at each end, so the guide's cells need one blank on both
        // sides of the text.
        text = text.substr(1, text.size() - 2); // the blanks around it
        EXPECT_EQ(text, Cp1252ToUtf8(Lookup(-number * 1000, 1).c_str())) << number;
        kinds.push_back(number);
    }
    // The guide may list the errors in any order. Doubles are kept, so a number listed twice fails
    // the comparison.
    std::sort(kinds.begin(), kinds.end());
    // What the driver and the application raise (301: the results journal;
    // 503 and 505: the unit under test's field).
    const std::vector<int> raised = {8,   100, 101, 103, 111, 112, 114, 123, 124, 202,
                                     301, 400, 401, 402, 403, 404, 405, 500, 503, 505};
    EXPECT_EQ(kinds, raised);
}

} // namespace
