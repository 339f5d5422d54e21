// The panel file "ovik3Steuerung.panel", carried inside the program.
#include "app/ovik3Steuerung.h"
#include "app/pruefplan.h"
#include "driver/protocol.h"
#include "platform/ui/panel_def.h"

#include <iterator>
#include <vector>

namespace {

// A device pictogram, 44 x 40.
// clang-format off
const char *const kPicture[] = {
    "44 40 8 1",
    "  c None",
    ". c #303030",
    "b c #A8B4C0",
    "d c #203828",
    "g c #20E040",
    "r c #E03020",
    "k c #505860",
    "w c #D8E0E8",
    "                                      kkkkkk",
    "                                      k     ",
    "                                      k     ",
    "                                      k     ",
    "                                      k     ",
    "                                      k     ",
    "  ........................................  ",
    "  .wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbb......................bbbbbbbbbbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbb....bbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbb.gg.bbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbb.gg.bbbbb.  ",
    "  .bbb.ddgggddgggddgggddddd.bbbb....bbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbbbbbbbbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbbbbbbbbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbb....bbbbb.  ",
    "  .bbb.dddddddddddddddddddd.bbbb.rr.bbbbb.  ",
    "  .bbb......................bbbb.rr.bbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbb....bbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbb.....bb.....bb.....bbbbbbbbbbbbbbb.  ",
    "  .bbbb.kkk.bb.kkk.bb.kkk.bbbbbbbbbbbbbbb.  ",
    "  .bbbb.kkk.bb.kkk.bb.kkk.bbbbbbbbbbbbbbb.  ",
    "  .bbbb.kkk.bb.kkk.bb.kkk.bbbbbbbbbbbbbbb.  ",
    "  .bbbb.....bb.....bb.....bbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  .bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.  ",
    "  ........................................  ",
    "     .....                        .....     ",
    "     .....                        .....     ",
    "     .....                        .....     ",
    "                                            ",
    "                                            ",
    "                                            "
};
// clang-format on

const CtrlItem kPolarities[] = {{ovik3::kPolarities[0].name, ovik3::kPolarities[0].mode},
                                {ovik3::kPolarities[1].name, ovik3::kPolarities[1].mode},
                                {ovik3::kPolarities[2].name, ovik3::kPolarities[2].mode}};
// The first member of each item is what the ring shows, the second the value it yields: Adresse()
// in ovik3func.cpp reads that number from ADRESSE and the operations pass it on as the device
// address. The ring's itemCount is written as a plain 8 further down, so a change to this list
// must change it too.
const CtrlItem kAddresses[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},
                               {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
// OpenComPort reads the item's value from PORT and compares it with comPort, so the number decides
// which port is opened and the text is only what the operator sees. The itemCount of 8 at the PORT
// control has to follow this list.
const CtrlItem kPorts[] = {{"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4},
                           {"COM5", 5}, {"COM6", 6}, {"COM7", 7}, {"COM8", 8}};

// Written as 0xRRGGBB, like kGruen and kRot in ovik3func.cpp. These are the colours at load only:
// the scan sets a scan LED to red or green at run time, according to the identification that came
// back.
constexpr unsigned kRed = 0xFF0000, kGreen = 0x00FF00;

// Status LEDs: one column, 16 x 16 at a pitch of 23, labels to the left.
constexpr int kStatusX = 104, kStatusY = 14, kPitch = 23;
// Rows count from 0 at the top. Row 7, the last one used, starts at 14 + 7 * 23 = 175 and ends at
// 191, clear of the bar at 200. A row 8 would start at 198 and run into the bar, and WithRow would
// leave it in place because 198 is still less than kBarTop.
constexpr CtrlDef StatusLed(int id, int row, const char *label, unsigned color) {
    // Designated initialisers have to keep the order in which CtrlDef declares its members; a
    // member not named here takes its default.
    return {.id = id,
            .kind = CTRL_LED,
            .label = label,
            .labelSide = LABEL_LEFT,
            .left = kStatusX,
            .top = kStatusY + row * kPitch,
            .width = 16,
            .height = 16,
            .onColor = color};
}
// Error-bit LEDs beside LED02, LED04 and LED08, labels to the right.
constexpr CtrlDef ErrorBitLed(int id, int row, const char *label) {
    // Uses the same row formula as StatusLed, so an error LED sits level with the status LED of
    // the same row: row 1 gives 14 + 23 = 37 for both FEHLERLED01 and LED02. Row 0 stays free in
    // this column, because the caption TEXTMSG stands there.
    return {.id = id,
            .kind = CTRL_LED,
            .label = label,
            .labelSide = LABEL_RIGHT,
            .left = 146,
            .top = kStatusY + row * kPitch,
            .width = 16,
            .height = 16,
            .onColor = kRed};
}
// Scan LEDs: one row, 14 x 14, labels below.
constexpr CtrlDef ScanLed(int id, int n, const char *label) {
    // Here n counts from 1, unlike the rows above: n = 1 lands at 190 and n = 8 at 190 + 7 * 24 =
    // 358, ending at 372, short of the scan button at 394.
    return {.id = id,
            .kind = CTRL_LED,
            .label = label,
            .labelSide = LABEL_BELOW,
            .left = 190 + (n - 1) * 24,
            .top = 224,
            .width = 14,
            .height = 14,
            .onColor = kGreen};
}

// Both panels are built from this table, so a change here reaches the two of them. The rest of the
// program addresses a control by its id alone, which ties each id to the enum in ovik3Steuerung.h.
// A control's top also decides whether it moves in the taller panel: 200 or more moves down, less
// stays. PRUEFPLAN names functions for its presence and its items, since the test plans are loaded
// only in main, just before LoadPanel. TIMER starts disabled; VerbindungHerstellen switches it on.
const CtrlDef kControls[] = {
    StatusLed(LED01, 0, ">GW", kRed),
    StatusLed(LED02, 1, "pos.        OK", kGreen),
    StatusLed(LED04, 2, "<GW", kRed),
    StatusLed(LED08, 3, ">GW", kRed),
    StatusLed(LED10, 4, "neg.        OK", kGreen),
    StatusLed(LED20, 5, "<GW", kRed),
    StatusLed(LED40, 6, "OK", kGreen),
    StatusLed(LED80, 7, "Nicht OK", kRed),
    ErrorBitLed(FEHLERLED01, 1, "intern"),
    ErrorBitLed(FEHLERLED02, 2, "min >= max"),
    ErrorBitLed(FEHLERLED08, 3, "min < 25%\nvom ME"),
    {.id = GUTLED,
     .kind = CTRL_LED,
     .label = "GUT",
     .labelSide = LABEL_BELOW,
     .left = 300,
     .top = 12,
     .width = 28,
     .height = 28,
     .onColor = kGreen},
    {.id = SCHLECHTLED,
     .kind = CTRL_LED,
     .label = "SCHLECHT",
     .labelSide = LABEL_BELOW,
     .left = 390,
     .top = 12,
     .width = 28,
     .height = 28,
     .onColor = kRed},
    // Opt-in, above the limits it writes: only with a folder of test plans.
    {.id = PRUEFPLAN,
     .kind = CTRL_RING,
     .label = "Pr\xFC"
              "fplan",
     .labelSide = LABEL_LEFT,
     .callback = Pruefplan_Callback,
     .left = 318,
     .top = 57,
     .width = 100,
     .height = 22,
     .initial = 0,
     .present = PruefplaeneAngeboten,
     .itemsAtLoad = PruefplanEintraege},
    {.id = MINWERT,
     .kind = CTRL_NUMERIC,
     .label = "Minwert",
     .labelSide = LABEL_BELOW,
     .callback = Minwert_Callback,
     .left = 268,
     .top = 82,
     .width = 68,
     .height = 24,
     .min = ovik3::kMinwert.min,
     .max = ovik3::kMinwert.max,
     .step = 1.0,
     .precision = ovik3::kMinwert.decimals,
     .padding = 3,
     .initial = 0.0},
    {.id = MAXWERT,
     .kind = CTRL_NUMERIC,
     .label = "Maxwert",
     .labelSide = LABEL_BELOW,
     .callback = Maxwert_Callback,
     .left = 350,
     .top = 82,
     .width = 68,
     .height = 24,
     .min = ovik3::kMaxwert.min,
     .max = ovik3::kMaxwert.max,
     .step = 1.0,
     .precision = ovik3::kMaxwert.decimals,
     .padding = 3,
     .initial = 0.0},
    {.id = POLARITAET,
     .kind = CTRL_SLIDE,
     .callback = Polaritaet_Callback,
     .left = 436,
     .top = 62,
     .width = 56,
     .height = 66,
     .initial = 1.0,
     .items = kPolarities,
     .itemCount = 3},
    {.id = START,
     .kind = CTRL_COMMAND_BUTTON,
     .label = "START",
     .callback = Start_Callback,
     .left = 302,
     .top = 146,
     .width = 84,
     .height = 28},
    {.id = VERBINDEN,
     .kind = CTRL_TOGGLE_BUTTON,
     .callback = Verbinden_Callback,
     .left = 414,
     .top = 146,
     .width = 78,
     .height = 28,
     .offText = "verbinden",
     .onText = "trennen"},
    {.id = ADRESSE,
     .kind = CTRL_RING,
     .label = "OVIK-3 Adresse",
     .labelSide = LABEL_LEFT,
     .left = 96,
     .top = 214,
     .width = 64,
     .height = 24,
     .initial = 1,
     .items = kAddresses,
     .itemCount = 8},
    {.id = PORT,
     .kind = CTRL_RING,
     .label = "COM-Port",
     .labelSide = LABEL_LEFT,
     .left = 96,
     .top = 244,
     .width = 64,
     .height = 24,
     .initial = 1,
     .items = kPorts,
     .itemCount = 8},
    ScanLed(LED1, 1, "1"),
    ScanLed(LED2, 2, "2"),
    ScanLed(LED3, 3, "3"),
    ScanLed(LED4, 4, "4"),
    ScanLed(LED5, 5, "5"),
    ScanLed(LED6, 6, "6"),
    ScanLed(LED7, 7, "7"),
    ScanLed(LED8, 8, "8"),
    {.id = SCANN,
     .kind = CTRL_COMMAND_BUTTON,
     .label = "__Scann",
     .callback = Scann_Callback,
     .left = 394,
     .top = 218,
     .width = 98,
     .height = 28},
    {.id = IDSTRING,
     .kind = CTRL_STRING,
     .label = "ID",
     .labelSide = LABEL_LEFT,
     .left = 32,
     .top = 284,
     .width = 352,
     .height = 24,
     .text = ""},
    {.id = IDLESEN,
     .kind = CTRL_COMMAND_BUTTON,
     .label = "__ID lesen",
     .callback = IDLesen_Callback,
     .left = 394,
     .top = 282,
     .width = 98,
     .height = 28},
    {.id = FEHLERLED,
     .kind = CTRL_LED,
     .label = "Fehler",
     .labelSide = LABEL_LEFT,
     .left = 48,
     .top = 336,
     .width = 16,
     .height = 16,
     .onColor = kRed},
    // Three lines of the panel's font: a message that wraps, and its reason.
    {.id = FEHLERSTRING,
     .kind = CTRL_STRING,
     .left = 72,
     .top = 316,
     .width = 326,
     .height = 52,
     .text = ""},
    {.id = FEHLERNUMMER,
     .kind = CTRL_NUMERIC_INDICATOR,
     .left = 404,
     .top = 332,
     .width = 88,
     .height = 24,
     .initial = 0},
    {.id = TIMER,
     .kind = CTRL_TIMER,
     .callback = Timer_Callback,
     .interval = 1.0,
     .enabled = false},
    {.id = PICTURE,
     .kind = CTRL_PICTURE,
     .left = 160,
     .top = 124,
     .width = 44,
     .height = 40,
     .image = kPicture},
    {.id = DECORATION, .kind = CTRL_DECORATION, .left = 0, .top = 200, .width = 498, .height = 6},
    {.id = TEXT,
     .kind = CTRL_TEXT_MESSAGE,
     .left = 190,
     .top = 258,
     .width = 200,
     .height = 18,
     .text = "Text Message"},
    {.id = TEXTMSG,
     .kind = CTRL_TEXT_MESSAGE,
     .left = 146,
     .top = 12,
     .width = 60,
     .height = 16,
     .text = "Fehler"},
};

// LoadPanel is called with this file name and a resource id, and the second panel shares the file
// name, so only the id tells the two apart. The title given here is replaced by main before the
// panel is displayed. The count is computed from the table, so a control added there is included
// without a change here.
const PanelDef kMainPanel = {
    .fileName = "ovik3Steuerung.panel",
    .resourceId = PANEL,
    .title = "OVIK-3 Steuerung",
    .width = 498,
    .height = 373,
    .background = 0xC0C0C0,
    .callback = Panel_Callback,
    .controls = kControls,
    .controlCount = static_cast<int>(sizeof kControls / sizeof kControls[0]),
};

// The serial number of the unit under test, in a row of its own under
// START and verbinden: the lower part moves down by the row. The widget
// takes more than a serial may have, so that one scanned too long is refused
// whole, not cut short unseen.
constexpr int kBarTop = 200, kPrueflingRow = 32;
// The position is already that of the taller panel: the field runs from 184 to 208, below START,
// which ends at 174, and above the bar, which has moved to 232. In the plain panel it would
// overlap the bar at 200. The label is split after \xFC because a hex escape takes every hex digit
// that follows, and the f of "fling" is one.
const CtrlDef kPruefling = {.id = PRUEFLING,
                            .kind = CTRL_TEXT_INPUT,
                            .label = "Pr\xFC"
                                     "fling",
                            .labelSide = LABEL_LEFT,
                            .callback = Pruefling_Callback,
                            .left = 268,
                            .top = 184,
                            .width = 224,
                            .height = 24,
                            .text = "",
                            .maxLength = 255};

// The main panel's controls with one more in a row above the bar.
std::vector<CtrlDef> WithRow(const CtrlDef &added, int row) {
    // A copy, because kMainPanel still points at kControls and must keep its positions. Labels,
    // item lists and the picture are shared through their pointers, not duplicated.
    std::vector<CtrlDef> controls(std::begin(kControls), std::end(kControls));
    // The comparison includes the bar itself, so DECORATION goes from 200 to 232 and FEHLERSTRING
    // from 316 to 348, while LED80 at 175 stays. The timer is left out, as it has no place on the
    // panel.
    for (CtrlDef &def : controls)
        if (def.kind != CTRL_TIMER && def.top >= kBarTop)
            def.top += row;
    // Added after the loop, so its top is taken as given and would not be shifted even if it lay
    // at or below the bar.
    controls.push_back(added);
    return controls;
}

// Has to be a lasting object, since the panel below keeps only a raw pointer to its elements. It
// must also stay defined above that panel: within one source file such objects are initialised in
// the order of their definitions, and the panel reads data() and size() from this one.
const std::vector<CtrlDef> kPrueflingControls = WithRow(kPruefling, kPrueflingRow);

// Starts from a copy of kMainPanel, so file name, title, width, background and callback stay the
// same for both, and only what differs is set. It is filled at run time during start-up, so no
// static initialiser in another source file may rely on its contents.
const PanelDef kMainPanelWithPruefling = [] {
    PanelDef def = kMainPanel;
    // The id main asks for when PrueflingGefragt() is true; with the copied PANEL the two entries
    // would be indistinguishable.
    def.resourceId = PANEL_PRUEFLING;
    // Grows by the same 32 the lower controls move, 373 to 405, so the margin under the error text
    // stays at 5: it ends at 348 + 52 = 400.
    def.height += kPrueflingRow;
    // Pointer and count belong together: the copied pair still describes kControls, without the
    // added field and with the lower part unmoved.
    def.controls = kPrueflingControls.data();
    def.controlCount = static_cast<int>(kPrueflingControls.size());
    return def;
}();

} // namespace

// Holds addresses only, which are fixed before the second panel's contents are filled in. The
// entries stand in the order of their resource ids, 1 and 2.
const PanelDef *const kBuiltInPanels[] = {&kMainPanel, &kMainPanelWithPruefling};
// Written by hand, not derived from the array: a panel added above needs this number raised as
// well.
const int kBuiltInPanelCount = 2;
