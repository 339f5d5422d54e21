// Hooks for tests of programs on the Qt toolkit: the widgets behind a panel.
#pragma once

#include "platform/ui/userint_testing.h" // IWYU pragma: export

class QWidget;

// The widget that shows a control, or null.
QWidget *ControlWidget(int panel, int control);
// The panel's window, or null.
QWidget *PanelWidget(int panel);
