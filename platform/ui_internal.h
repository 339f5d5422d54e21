// What the user-interface files share: the loaded panels and their controls.
#pragma once

#include "panel_def.h"

#include <QWidget>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QTimer;

namespace ui {

struct Control {
    const CtrlDef *def = nullptr;
    QWidget *widget = nullptr; // null for a timer
    QLabel *label = nullptr;   // a label shown beside the widget, if any
    QTimer *timer = nullptr;
    bool enabled = false; // a timer's state; its QTimer runs only between ticks
};

class PanelWindow;

struct Panel {
    int handle = 0;
    const PanelDef *def = nullptr;
    PanelWindow *window = nullptr;
    std::map<int, Control> controls;
};

Panel *FindPanel(int handle);
Control *FindControl(int panel, int control);

// Builds a control's widgets on the panel's window.
void BuildControl(Panel &panel, const CtrlDef &def);

// From the widgets, on the window's thread: a commit (with the value the
// control shows, if it holds one) and a timer falling due go into the queue
// of events whose callbacks run one at a time, in order.
void Commit(int panel, int control, const double *value);
void TimerDue(int panel, int control);
// Set by tests: switching a timer on or off fails.
bool TimerSwitchingFails();

class PanelWindow : public QWidget {
  public:
    explicit PanelWindow(int handle) : handle_(handle) {}

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    int handle_;
};

} // namespace ui
