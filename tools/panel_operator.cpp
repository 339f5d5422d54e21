/*
 * Drives the panel through its Qt widgets and reads its state back for checks. The input functions
 * turn a control's number into its widget under the global panelHandle, send it mouse or key
 * events or move its position, and by default end in Settle. The reading functions ask the widget
 * or GetCtrlVal and GetCtrlAttribute and do not wait, so a caller that passed settle as false
 * calls Settle before reading. ControlNamed resolves names for scripted steps through the table in
 * NamedControls.
 */
#include "tools/panel_operator.h"

#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "platform/ui/userint.h"
#include "platform/ui/userint_testing.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTest>
#include <QWidget>
#include <cmath>

namespace panel_operator {

bool Settle() {
    // qWaitFor keeps processing events while it polls, so the program's callbacks run inside this
    // call. It gives false when 60 seconds pass without idleness.
    return QTest::qWaitFor(UserInterfaceIdle, 60000);
}

void Click(int control, bool settle) {
    QWidget *w = ControlWidget(panelHandle, control);
    if (w)
        QTest::mouseClick(w, Qt::LeftButton);
    if (settle)
        Settle();
}

void Enter(int control, double value, bool settle) {
    auto *spin = qobject_cast<QDoubleSpinBox *>(ControlWidget(panelHandle, control));
    if (!spin)
        return;
    spin->setFocus();
    spin->selectAll();
    // Typed with the control's own number of decimals, replacing the selected text: 2.5 in a
    // control with two decimals goes in as "2.50".
    QTest::keyClicks(spin, QString::number(value, 'f', spin->decimals()));
    QTest::keyClick(spin, Qt::Key_Return);
    if (settle)
        Settle();
}

void EnterText(int control, const std::string &utf8, bool settle) {
    auto *line = qobject_cast<QLineEdit *>(ControlWidget(panelHandle, control));
    if (!line)
        return;
    line->setFocus();
    line->selectAll();
    // Key by key, as a keyboard wedge types; QTest's own takes only ASCII.
    for (const QChar ch : QString::fromStdString(utf8))
        QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::keyClick(line, Qt::Key_Return);
    if (settle)
        Settle();
}

bool TakesText(int control) {
    return qobject_cast<QLineEdit *>(ControlWidget(panelHandle, control)) != nullptr;
}

// The position is searched for because the value belongs to the control, not to the widget's
// index. The comparison is exact, and the first match wins.
void Pick(int control, double value, bool settle) {
    QWidget *w = ControlWidget(panelHandle, control);
    // Finds the item's position by trying each one quietly, then moves there as the operator.
    auto find = [control, value](int count, auto setQuietly) {
        for (int i = 0; i < count; ++i) {
            setQuietly(i);
            double now = 0;
            GetCtrlVal(panelHandle, control, &now);
            if (now == value)
                return i;
        }
        return -1;
    };
    if (auto *ring = qobject_cast<QComboBox *>(w)) {
        int target = find(ring->count(), [ring](int i) { ring->setCurrentIndex(i); });
        if (target >= 0) {
            ring->setCurrentIndex(target);
            // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is
            // emitted by hand.
            emit ring->activated(target);
        }
    } else if (QSlider *slider = w ? w->findChild<QSlider *>() : nullptr) {
        const int original = slider->value();
        // Positions run from 0 to the maximum, hence the one added: a maximum of 2 tries 0, 1 and
        // 2.
        int target = find(slider->maximum() + 1, [slider](int i) {
            QSignalBlocker quiet(slider);
            slider->setValue(i);
        });
        {
            QSignalBlocker quiet(slider);
            // Back to the start before the real move, since setValue signals only a change. From 0
            // to 2, the search ends at 2, and without this the final setValue(2) would signal
            // nothing.
            slider->setValue(original);
        }
        if (target >= 0)
            slider->setValue(target);
    }
    if (settle)
        Settle();
}

int LedOn(int control) {
    // Stays -1 if the call writes nothing, which keeps that apart from off (0).
    int on = -1;
    GetCtrlVal(panelHandle, control, &on);
    return on;
}

int Dimmed(int control) {
    int dimmed = -1;
    GetCtrlAttribute(panelHandle, control, ATTR_DIMMED, &dimmed);
    return dimmed;
}

unsigned OnColor(int control) {
    int color = -1;
    GetCtrlAttribute(panelHandle, control, ATTR_ON_COLOR, &color);
    return static_cast<unsigned>(color);
}

std::string Text(int control) {
    QWidget *w = ControlWidget(panelHandle, control);
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text().toStdString();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text().toStdString();
    if (auto *ring = qobject_cast<QComboBox *>(w))
        return ring->currentText().toStdString();
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(w))
        return spin->text().toStdString();
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text().toStdString();
    return "";
}

double Number(int control) {
    // NAN equals nothing, itself included, so a value that was not read fails every == comparison.
    double value = NAN;
    GetCtrlVal(panelHandle, control, &value);
    return value;
}

QImage Picture() {
    QWidget *window = PanelWidget(panelHandle);
    // Without a window the image is null, and saving it returns false.
    return window ? window->grab().toImage() : QImage();
}

const std::vector<NamedControl> &NamedControls() {
    static const std::vector<NamedControl> controls = {
        {"SCANN", SCANN},         {"IDLESEN", IDLESEN},     {"VERBINDEN", VERBINDEN},
        {"MINWERT", MINWERT},     {"MAXWERT", MAXWERT},     {"POLARITAET", POLARITAET},
        {"START", START},         {"ADRESSE", ADRESSE},     {"PORT", PORT},
        {"PRUEFLING", PRUEFLING}, {"PRUEFPLAN", PRUEFPLAN},
    };
    return controls;
}

bool PickItem(int control, const std::string &label, bool settle) {
    auto *ring = qobject_cast<QComboBox *>(ControlWidget(panelHandle, control));
    // findText matches the whole label, case included: "a" does not find "A". A control that is no
    // ring also ends up at -1.
    const int target = ring ? ring->findText(QString::fromStdString(label)) : -1;
    if (target < 0)
        return false;
    ring->setCurrentIndex(target);
    emit ring->activated(target);
    if (settle)
        Settle();
    return true;
}

int ControlNamed(const std::string &name) {
    for (const NamedControl &c : NamedControls())
        if (name == c.name)
            return c.control;
    return 0;
}

void ClosePanel() {
    if (QWidget *window = PanelWidget(panelHandle))
        window->close();
}

} // namespace panel_operator
