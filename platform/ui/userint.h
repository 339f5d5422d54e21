// User-interface operations of the run-time engine: panels built into the
// program, their controls, one event loop, a timer control, message popups.
// Texts passed in and out are Windows-1252.
#pragma once

#include <cstddef>

// Events passed to callbacks.
enum { EVENT_COMMIT = 1, EVENT_CLOSE = 11, EVENT_TIMER_TICK = 15 };

// Attributes.
enum {
    ATTR_DIMMED = 500,
    ATTR_ON_COLOR = 920,
    ATTR_TITLE = 573,
    ATTR_ENABLED = 1271,
    ATTR_TOOLTIP = 2300, // text shown when the pointer rests on the control
};

// Negative results of the operations below.
enum {
    UIE_NOT_INITIALIZED = -1,
    UIE_PANEL_FILE_NOT_FOUND = -2,
    UIE_BAD_PANEL = -3,
    UIE_BAD_CONTROL = -4,
    UIE_BAD_ATTRIBUTE = -5,
    UIE_BAD_VALUE = -6,
    UIE_SYSTEM = -7,       // the window system refused the request (its queue is full)
    UIE_LOOP_RUNNING = -8, // not while the event loop runs
};

typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void *callbackData,
                               int eventData1, int eventData2);
typedef int (*PanelCallbackPtr)(int panel, int event, void *callbackData, int eventData1,
                                int eventData2);

// 0 when the engine cannot start (no display to show a panel on), else 1.
int InitRunTimeEngine(void *instance, char **argv, int reserved);
// A handle above 0, or a negative result when the panel file is not built in.
int LoadPanel(int parentPanel, const char *panelFileName, int panelResourceId);
int SetPanelAttribute(int panel, int attribute, const char *value);
int DisplayPanel(int panel);
// Dispatches events to the callbacks until QuitUserInterface; returns its code.
int RunUserInterface(void);
int QuitUserInterface(int code);
// What the program says and does as it ends: the words a panel's title gets
// while a close waits for the running callback, and what is done (close the
// lines, say why) when the window system ends the program under the loop,
// just before the process ends. Unset, nothing is said or done.
void SetClosingWords(const char *titleSuffix);
void SetEndedUnderTheLoopHook(void (*hook)(void));

// A control's value as int (LEDs, rings, toggles, integer indicators), double
// (numeric controls, slides) or text; an int or double is converted to the
// control's kind.
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char *value);
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, double *value);
// Texts need their target's size.
int GetCtrlVal(int panel, int control, char *value, size_t size);
int SetCtrlAttribute(int panel, int control, int attribute, int value);
// The text attributes (ATTR_TOOLTIP; "" removes it).
int SetCtrlAttribute(int panel, int control, int attribute, const char *value);
int GetCtrlAttribute(int panel, int control, int attribute, int *value);

// Modal; returns when the operator dismisses it.
int MessagePopup(const char *title, const char *message);
