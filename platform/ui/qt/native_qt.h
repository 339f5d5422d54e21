// The Qt widgets behind a panel and its controls.
#pragma once

#include "platform/ui/ui_internal.h"

#include <QWidget>

class QLabel;

namespace ui {

class PanelWindow : public QWidget {
  public:
    explicit PanelWindow(int handle) : handle_(handle) {}

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    int handle_;
};

struct NativePanel {
    PanelWindow *window = nullptr;
};

struct NativeControl {
    QWidget *widget = nullptr;
    QLabel *label = nullptr; // a label shown beside the widget, if any
};

// Builds a control's widgets on the panel's window.
void BuildControl(Panel &panel, Control &control);

QString Text(const char *cp1252);

} // namespace ui
