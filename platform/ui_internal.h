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

// Calls the control's callback (or the panel's, for control 0) with the event,
// one callback at a time: while one runs, a timer tick waits (at most one) and
// operator input is dropped.
void Dispatch(int panel, int control, int event);

class PanelWindow : public QWidget {
  public:
    explicit PanelWindow(int handle) : handle_(handle) {}

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    int handle_;
};

} // namespace ui
