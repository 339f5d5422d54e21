// The main panel's constants and the callbacks its panel file names.
#pragma once

enum {
    PANEL = 1,
    LED01 = 2,
    LED02 = 3,
    LED04 = 4,
    LED08 = 5,
    LED10 = 6,
    LED20 = 7,
    LED40 = 8,
    LED80 = 9,
    FEHLERLED01 = 10,
    FEHLERLED02 = 11,
    FEHLERLED08 = 12,
    GUTLED = 13,
    SCHLECHTLED = 14,
    MINWERT = 15,
    MAXWERT = 16,
    POLARITAET = 17,
    START = 18,
    VERBINDEN = 19,
    ADRESSE = 20,
    PORT = 21,
    LED1 = 22,
    LED2 = 23,
    LED3 = 24,
    LED4 = 25,
    LED5 = 26,
    LED6 = 27,
    LED7 = 28,
    LED8 = 29,
    SCANN = 30,
    IDSTRING = 31,
    IDLESEN = 32,
    FEHLERLED = 33,
    FEHLERSTRING = 34,
    FEHLERNUMMER = 35,
    TIMER = 36,
    PICTURE = 37,
    DECORATION = 38,
    TEXT = 39,
    TEXTMSG = 40,
    // Opt-in (dut = optional or required): the unit under test's serial
    // number, on the main panel as panel 2 of the file, which is panel 1
    // with this field in a row of its own above the bar.
    PRUEFLING = 41,
    // Opt-in: only where the settings name a folder of test plans.
    PRUEFPLAN = 42,
};
constexpr int PANEL_PRUEFLING = 2;

int Panel_Callback(int panel, int event, void *callbackData, int eventData1, int eventData2);
int Verbinden_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                       int eventData2);
int Scann_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                   int eventData2);
int IDLesen_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                     int eventData2);
int Minwert_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                     int eventData2);
int Maxwert_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                     int eventData2);
int Polaritaet_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                        int eventData2);
int Start_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                   int eventData2);
int Pruefling_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                       int eventData2);
int Pruefplan_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                       int eventData2);
int Timer_Callback(int panel, int control, int event, void *callbackData, int eventData1,
                   int eventData2);
