// Controls: building them from their definitions, their values and attributes.
#include "cp1252.h"
#include "ui_events.h"
#include "ui_internal.h"
#include "ui_thread.h"
#include "ui_widgets.h"
#include "userint.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <cstring>

namespace ui {
namespace {

// Control texts arrive as Windows-1252 bytes, and QString::fromStdString expects UTF-8, hence the
// step between. GetCtrlVal makes the reverse trip with Utf8ToCp1252.
QString Text(const char *cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// "__S" marks S as a shortcut: "&S" on a button, nothing on a plain label.
QString LabelText(const char *label, bool button) {
    QString text = Text(label);
    // Ampersands in the text are doubled before "__" is replaced; the other way round, the
    // shortcut's own "&" would be doubled too. On a button "A&B __Go" becomes "A&&B &Go", shown as
    // "A&B Go" with G as the shortcut.
    text.replace("&", "&&");
    text.replace("__", button ? "&" : "");
    return text;
}

// Returns nullptr when the definition has no label or wants none. Otherwise the label is a child
// of the window, which deletes it, and is placed around the control's defined rectangle at the
// size its text asks for.
QLabel *PlaceLabel(QWidget *window, const CtrlDef &def) {
    if (!def.label || def.labelSide == LABEL_NONE)
        return nullptr;
    auto *label = new QLabel(LabelText(def.label, false), window);
    const int gap = 4;
    // QRect's right() and bottom() name the last pixel inside, so the first one outside needs + 1.
    // With left 100 and width 50, right() is 149 and a label on the right starts at 154.
    QRect r(def.left, def.top, def.width, def.height);
    QSize size = label->sizeHint();
    switch (def.labelSide) {
    case LABEL_LEFT:
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(r.left() - gap - size.width(), r.center().y() - size.height() / 2,
                           size.width(), size.height());
        break;
    case LABEL_RIGHT:
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(r.right() + 1 + gap, r.center().y() - size.height() / 2, size.width(),
                           size.height());
        break;
    case LABEL_BELOW:
    case LABEL_ABOVE: {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // A label narrower than the control takes the control's width and centres its text in it;
        // a wider one overhangs both sides evenly. For a control with top 40 and height 20, a
        // label below starts at 59 + 1 + 2 = 62, and one 16 high above it starts at 40 - 2 - 16 =
        // 22.
        int width = size.width() > r.width() ? size.width() : r.width();
        int top = def.labelSide == LABEL_BELOW ? r.bottom() + 1 + gap / 2
                                               : r.top() - gap / 2 - size.height();
        label->setGeometry(r.center().x() - width / 2, top, width, size.height());
        break;
    }
    default:
        break;
    }
    return label;
}

// Index of the item whose value lies nearest, or -1 when there are no items. With values 0, 5 and
// 10, a 7 picks index 1; a 2.5 lies as near to 0 as to 5 and picks index 0, because only a
// strictly smaller distance replaces the best so far.
int ItemIndex(const CtrlDef &def, double value) {
    int best = -1;
    for (int i = 0; i < def.itemCount; ++i)
        if (best < 0 ||
            std::fabs(def.items[i].value - value) < std::fabs(def.items[best].value - value))
            best = i;
    return best;
}

// The text follows the button's checked state, so call this after the state has changed.
void ShowToggle(QPushButton *button, const CtrlDef &def) {
    button->setText(LabelText(button->isChecked() ? def.onText : def.offText, true));
}

// Declared ahead because CommitShown needs it; the definition stands in a later unnamed namespace
// block, which is the same namespace within one source file.
int GetNumber(const Control &c, double *value);

// A commit carries the value the control shows at that moment.
void CommitShown(int panel, int control) {
    // The control is looked up by its numbers at commit time, so the signal handlers need no
    // pointer to it. A command button holds no number: GetNumber refuses it and the commit carries
    // a null value.
    Control *c = FindControl(panel, control);
    double value = 0.0;
    const bool holdsNumber = c && c->widget && GetNumber(*c, &value) == 0;
    Commit(panel, control, holdsNumber ? &value : nullptr);
}

} // namespace

// Makes the widget or timer for one definition and files it in the panel under its id. The
// definition is kept by pointer, in the control and in the toggle button's handler, so it must
// outlive both. Widgets and timers are children of the panel's window, which deletes them.
void BuildControl(Panel &panel, const CtrlDef &def) {
    QWidget *window = panel.window;
    const int handle = panel.handle;
    const int id = def.id;
    // Captured by copy, because the signals call this long after BuildControl has returned.
    auto commit = [handle, id] { CommitShown(handle, id); };
    Control control;
    control.def = &def;
    switch (def.kind) {
    case CTRL_LED: {
        auto *led = new Led(window);
        led->onColor = QColor::fromRgb(def.onColor);
        led->on = def.initial != 0.0;
        control.widget = led;
        break;
    }
    case CTRL_NUMERIC: {
        auto *spin = new PaddedSpinBox(window, def.padding);
        // The order matters: a spin box rounds its range and value to the decimals in force and
        // clamps the value to its range. Setting the value first would round and clamp it by Qt's
        // defaults, two decimals and 0 to 99.99.
        spin->setDecimals(def.precision);
        spin->setRange(def.min, def.max);
        spin->setSingleStep(def.step);
        spin->setValue(def.initial);
        // Connected after the initial value is set, so building the panel commits nothing. The
        // slide below keeps the same order.
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, window, commit);
        // Enter on the value already shown commits it again, so that a
        // refused value can be sent once more.
        spin->onEnterUnchanged = commit;
        control.widget = spin;
        break;
    }
    case CTRL_SLIDE: {
        QStringList labels;
        for (int i = 0; i < def.itemCount; ++i)
            labels << Text(def.items[i].label);
        auto *slide = new LabelledSlide(window, labels);
        slide->setIndex(ItemIndex(def, def.initial));
        QSlider *slider = slide->slider();
        QObject::connect(slider, &QSlider::valueChanged, window, commit);
        // Released where it already stood: no new value, yet a commit. (When
        // it moved, valueChanged follows the release and commits.)
        QObject::connect(slider, &QSlider::sliderReleased, window, [slider, commit] {
            if (slider->sliderPosition() == slider->value())
                commit();
        });
        control.widget = slide;
        break;
    }
    case CTRL_COMMAND_BUTTON: {
        auto *button = new QPushButton(LabelText(def.label, true), window);
        QObject::connect(button, &QPushButton::clicked, window, commit);
        control.widget = button;
        break;
    }
    case CTRL_TOGGLE_BUTTON: {
        auto *button = new QPushButton(window);
        button->setCheckable(true);
        button->setChecked(def.initial != 0.0);
        ShowToggle(button, def);
        const CtrlDef *d = &def;
        // clicked comes from the operator's press and not from setChecked, so SetNumber can change
        // the button without causing a commit.
        QObject::connect(button, &QPushButton::clicked, window, [button, d, commit] {
            ShowToggle(button, *d);
            commit();
        });
        control.widget = button;
        break;
    }
    case CTRL_RING: {
        auto *ring = new QComboBox(window);
        for (int i = 0; i < def.itemCount; ++i)
            ring->addItem(Text(def.items[i].label));
        ring->setCurrentIndex(ItemIndex(def, def.initial));
        // activated is sent only when the operator picks an item, even the one already shown;
        // setCurrentIndex does not send it.
        QObject::connect(ring, &QComboBox::activated, window, commit);
        control.widget = ring;
        break;
    }
    case CTRL_STRING:
    case CTRL_NUMERIC_INDICATOR: {
        // An indicator: a sunken field; a long text wraps rather than hides.
        auto *field = new QLabel(window);
        field->setTextFormat(Qt::PlainText);
        field->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        field->setBackgroundRole(QPalette::Base);
        field->setAutoFillBackground(true);
        field->setMargin(2);
        if (def.kind == CTRL_NUMERIC_INDICATOR) {
            field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            field->setText(QString::number(static_cast<int>(def.initial)));
        } else {
            field->setWordWrap(true);
            field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            field->setText(Text(def.text));
        }
        control.widget = field;
        break;
    }
    case CTRL_TEXT_MESSAGE: {
        auto *label = new QLabel(Text(def.text), window);
        label->setTextFormat(Qt::PlainText); // texts from devices are never markup
        label->setWordWrap(true);
        control.widget = label;
        break;
    }
    case CTRL_TIMER: {
        // One shot per tick: the next is armed when a tick's callback has
        // returned, an interval after its end.
        control.timer = new QTimer(window);
        control.timer->setSingleShot(true);
        control.timer->setTimerType(Qt::PreciseTimer);
        // The definition gives seconds, the timer takes whole milliseconds. Adding 0.5 rounds to
        // the nearest: a product of 249.9999 becomes 250, not 249.
        control.timer->setInterval(static_cast<int>(def.interval * 1000.0 + 0.5));
        QObject::connect(control.timer, &QTimer::timeout, window,
                         [handle, id] { TimerDue(handle, id); });
        control.enabled = def.enabled;
        // The control is not in the panel's table yet, but the timeout is delivered by the event
        // loop, which cannot run before this function has returned.
        if (def.enabled)
            control.timer->start();
        break;
    }
    case CTRL_PICTURE: {
        auto *picture = new QLabel(window);
        if (def.image)
            picture->setPixmap(QPixmap(def.image));
        control.widget = picture;
        break;
    }
    case CTRL_DECORATION: {
        auto *bar = new QFrame(window);
        bar->setFrameShape(QFrame::HLine);
        bar->setFrameShadow(QFrame::Sunken);
        bar->setLineWidth(1);
        bar->setMidLineWidth(1);
        control.widget = bar;
        break;
    }
    }
    // A timer has no widget, so it gets neither a place nor a label. The two kinds of button carry
    // their text on themselves.
    if (control.widget) {
        control.widget->setGeometry(def.left, def.top, def.width, def.height);
        control.label = def.kind == CTRL_COMMAND_BUTTON || def.kind == CTRL_TOGGLE_BUTTON
                            ? nullptr
                            : PlaceLabel(window, def);
    }
    panel.controls[def.id] = control;
}

namespace {

// Sets a numeric value on any control that holds one.
int SetNumber(Control &c, double value) {
    // Runs on the window's thread, since it touches widgets. It must not look like an operator's
    // action: where a programmed change would emit the signal that commits, that signal is
    // blocked.
    const CtrlDef &def = *c.def;
    switch (def.kind) {
    case CTRL_LED: {
        auto *led = static_cast<Led *>(c.widget);
        led->on = value != 0.0;
        led->update();
        return 0;
    }
    case CTRL_NUMERIC: {
        auto *spin = static_cast<QDoubleSpinBox *>(c.widget);
        // Without the blocker, valueChanged would commit the program's own value as if the
        // operator had entered it.
        QSignalBlocker quiet(spin);
        spin->setValue(value); // kept inside the control's range
        return 0;
    }
    case CTRL_SLIDE: {
        auto *slide = static_cast<LabelledSlide *>(c.widget);
        QSignalBlocker quiet(slide->slider());
        slide->setIndex(ItemIndex(def, value));
        return 0;
    }
    case CTRL_TOGGLE_BUTTON: {
        auto *button = static_cast<QPushButton *>(c.widget);
        button->setChecked(value != 0.0);
        ShowToggle(button, def);
        return 0;
    }
    // A ring takes only a value that equals one of its items exactly, whereas a slide moves to the
    // nearest item.
    case CTRL_RING: {
        for (int i = 0; i < def.itemCount; ++i) {
            if (def.items[i].value == value) {
                static_cast<QComboBox *>(c.widget)->setCurrentIndex(i);
                return 0;
            }
        }
        return UIE_BAD_VALUE;
    }
    case CTRL_NUMERIC_INDICATOR:
        // Written as a negated "less than" so that NaN, for which every comparison is false, is
        // refused too. The limit also keeps the cast to long long within range. The cast drops the
        // fraction: -2.7 shows as -2.
        if (!(std::fabs(value) < 1e15))
            return UIE_BAD_VALUE;
        static_cast<QLabel *>(c.widget)->setText(QString::number(static_cast<long long>(value)));
        return 0;
    default:
        return UIE_BAD_VALUE;
    }
}

int GetNumber(const Control &c, double *value) {
    const CtrlDef &def = *c.def;
    switch (def.kind) {
    case CTRL_LED:
        *value = static_cast<Led *>(c.widget)->on ? 1 : 0;
        return 0;
    case CTRL_NUMERIC:
        *value = static_cast<QDoubleSpinBox *>(c.widget)->value();
        return 0;
    case CTRL_SLIDE:
        *value = def.items[static_cast<LabelledSlide *>(c.widget)->index()].value;
        return 0;
    case CTRL_TOGGLE_BUTTON:
        *value = static_cast<QPushButton *>(c.widget)->isChecked() ? 1 : 0;
        return 0;
    case CTRL_RING:
        *value = def.items[static_cast<QComboBox *>(c.widget)->currentIndex()].value;
        return 0;
    // The text is the only place the number is kept. It parses because BuildControl and SetNumber
    // write whole numbers here and the string SetCtrlVal refuses this kind.
    case CTRL_NUMERIC_INDICATOR:
        *value = static_cast<QLabel *>(c.widget)->text().toDouble();
        return 0;
    default:
        return UIE_BAD_VALUE;
    }
}

} // namespace

} // namespace ui

using namespace ui;

int SetCtrlVal(int panel, int control, int value) {
    return SetCtrlVal(panel, control, static_cast<double>(value));
}

namespace {

// Whether a control of this definition takes the number; the same test as
// SetNumber makes, without its widget.
int NumberFits(const CtrlDef &def, double value) {
    // Keep this in step with SetNumber: SetCtrlVal returns this answer to its caller, and
    // SetNumber's own result is dropped. A numeric field takes any number because its spin box
    // clamps it, and a slide because it picks the nearest item.
    switch (def.kind) {
    case CTRL_LED:
    case CTRL_NUMERIC:
    case CTRL_SLIDE:
    case CTRL_TOGGLE_BUTTON:
        return 0;
    case CTRL_RING:
        for (int i = 0; i < def.itemCount; ++i)
            if (def.items[i].value == value)
                return 0;
        return UIE_BAD_VALUE;
    case CTRL_NUMERIC_INDICATOR:
        return std::fabs(value) < 1e15 ? 0 : UIE_BAD_VALUE;
    default:
        return UIE_BAD_VALUE;
    }
}

} // namespace

// Setters are checked against the control's definition (which never changes
// once loaded) and then carried out by the window's thread without waiting:
// a tick sets a dozen LEDs, and each wait would be two thread switches.
int SetCtrlVal(int panel, int control, double value) {
    // After a callback has set the control itself, GetCtrlVal should no longer answer with the
    // value the commit carried.
    if (OnCallbackThread())
        RunnerForgetCommittedValue(panel, control);
    Control *c = FindControl(panel, control);
    if (!c || !c->widget)
        return UIE_BAD_CONTROL;
    if (int refused = NumberFits(*c->def, value))
        return refused;
    // Only the pointer and the number are captured, so the control must stay where it is until the
    // window's thread has run this.
    OnWindowThreadLater([c, value] { SetNumber(*c, value); });
    return 0;
}

int SetCtrlVal(int panel, int control, const char *value) {
    Control *c = FindControl(panel, control);
    if (!c || !c->widget)
        return UIE_BAD_CONTROL;
    if (!value || (c->def->kind != CTRL_STRING && c->def->kind != CTRL_TEXT_MESSAGE))
        return UIE_BAD_VALUE;
    // The text is converted while the capture is made, on the caller's thread, so the caller may
    // reuse its buffer as soon as this returns.
    OnWindowThreadLater(
        [c, text = Text(value)] { static_cast<QLabel *>(c->widget)->setText(text); });
    return 0;
}

int GetCtrlVal(int panel, int control, double *value) {
    // The callback of a commit reads the value that was committed.
    if (value && OnCallbackThread() && RunnerCommittedValue(panel, control, value))
        return 0;
    // This one waits for the window's thread, since the result is written straight into the
    // caller's variable.
    return OnWindowThread([=]() -> int {
        Control *c = FindControl(panel, control);
        if (!c || !c->widget)
            return UIE_BAD_CONTROL;
        return value ? GetNumber(*c, value) : UIE_BAD_VALUE;
    });
}

int GetCtrlVal(int panel, int control, int *value) {
    double number = 0;
    // A null pointer is passed on as null, which the call refuses, so the write below happens only
    // with a valid target. lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    int result = GetCtrlVal(panel, control, value ? &number : nullptr);
    if (result == 0)
        *value = static_cast<int>(std::lround(number));
    return result;
}

int GetCtrlVal(int panel, int control, char *value, size_t size) {
    return OnWindowThread([=]() -> int {
        Control *c = FindControl(panel, control);
        if (!c || !c->widget)
            return UIE_BAD_CONTROL;
        if (c->def->kind != CTRL_STRING && c->def->kind != CTRL_NUMERIC_INDICATOR &&
            c->def->kind != CTRL_TEXT_MESSAGE)
            return UIE_BAD_VALUE;
        const QString text = static_cast<QLabel *>(c->widget)->text();
        // The length is measured after the conversion, in Windows-1252 bytes. The size must also
        // cover the terminating zero: five characters need a size of 6. A text that does not fit
        // is refused whole, with nothing written.
        const std::string bytes = Utf8ToCp1252(text.toStdString());
        if (!value || bytes.size() + 1 > size)
            return UIE_BAD_VALUE;
        std::memcpy(value, bytes.c_str(), bytes.size() + 1);
        return 0;
    });
}

namespace {

// Runs on the window's thread, as a QTimer must be started and stopped on the thread it lives in.
// On failure the control keeps its former state.
int SwitchTimer(int panel, int control, Control &c, bool on) {
    // A timer needs a running event dispatcher; without one, say so.
    if (TimerSwitchingFails() || (on && !QAbstractEventDispatcher::instance(c.timer->thread())))
        return UIE_NOT_INITIALIZED;
    // Kept apart from the timer's own state: a one-shot timer is inactive while its tick is being
    // handled, though the control is still enabled.
    c.enabled = on;
    // Enabling a timer that is already counting leaves its interval alone rather than starting it
    // over. While a tick is outstanding it is not armed here, or a second tick could fall due
    // before the first is done.
    if (!on)
        c.timer->stop();
    else if (!c.timer->isActive() && !RunnerTickOutstanding(panel, control))
        c.timer->start(); // else armed when the outstanding tick is done
    return 0;
}

} // namespace

// Checked against the control at once; dimming and colour are carried out by
// the window's thread later, the timer's switch reports what that thread did.
int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    Control *c = FindControl(panel, control);
    if (!c)
        return UIE_BAD_CONTROL;
    switch (attribute) {
    case ATTR_DIMMED:
        if (!c->widget)
            return UIE_BAD_ATTRIBUTE;
        // The label is dimmed along with its control; it is null for buttons and for controls
        // defined without one.
        OnWindowThreadLater([c, value] {
            c->widget->setEnabled(value == 0);
            if (c->label)
                c->label->setEnabled(value == 0);
        });
        return 0;
    case ATTR_ON_COLOR:
        if (c->def->kind != CTRL_LED)
            return UIE_BAD_ATTRIBUTE;
        // The colour is 0xRRGGBB, so anything negative or above 24 bits is refused.
        if (value < 0 || value > 0xFFFFFF)
            return UIE_BAD_VALUE;
        OnWindowThreadLater([c, value] {
            auto *led = static_cast<Led *>(c->widget);
            led->onColor = QColor::fromRgb(static_cast<QRgb>(value));
            led->update();
        });
        return 0;
    case ATTR_ENABLED:
        if (!c->timer)
            return UIE_BAD_ATTRIBUTE;
        return OnWindowThread([=] { return SwitchTimer(panel, control, *c, value != 0); });
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    return OnWindowThread([=]() -> int {
        Control *c = FindControl(panel, control);
        if (!c || !value)
            return UIE_BAD_CONTROL;
        switch (attribute) {
        case ATTR_DIMMED:
            if (!c->widget)
                return UIE_BAD_ATTRIBUTE;
            *value = c->widget->isEnabled() ? 0 : 1;
            return 0;
        // rgb() sets the top byte to the alpha value; the mask removes it, so the caller gets back
        // the same 0xRRGGBB number that SetCtrlAttribute takes.
        case ATTR_ON_COLOR:
            if (c->def->kind != CTRL_LED)
                return UIE_BAD_ATTRIBUTE;
            *value = static_cast<int>(static_cast<Led *>(c->widget)->onColor.rgb() & 0xFFFFFF);
            return 0;
        // Answers from the recorded switch, not from whether the timer is counting, so a callback
        // asking during its own tick still sees the timer as enabled.
        case ATTR_ENABLED:
            if (!c->timer)
                return UIE_BAD_ATTRIBUTE;
            *value = c->enabled ? 1 : 0;
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}
