// Qt controls: building them from their definitions, their values and attributes.
#include "platform/text/cp1252.h"
#include "platform/text/formatio.h"
#include "platform/ui/panel_rules.h"
#include "platform/ui/qt/native_qt.h"
#include "platform/ui/qt/widgets_qt.h"
#include "platform/ui/toolkit.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace ui {
namespace {

// The button flag decides whether the shortcut marker survives as Qt's "&" or is dropped.
QString Label(const char *label, bool button) {
    return QString::fromStdString(LabelText(label, button));
}

// Returns null when there is nothing to place, which callers must allow for. The label is a child
// of the window, so Qt deletes it with the window.
QLabel *PlaceLabel(QWidget *window, const CtrlDef &def) {
    if (!def.label || def.labelSide == LABEL_NONE)
        return nullptr;
    auto *label = new QLabel(Label(def.label, false), window);
    // The text is measured first, because LabelBox positions the left and above cases by the
    // label's own size.
    const QSize size = label->sizeHint();
    const Box box = LabelBox(def, size.width(), size.height());
    switch (def.labelSide) {
    case LABEL_LEFT:
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case LABEL_RIGHT:
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        break;
    default:
        // The box above or below may be wider than the text, and centring keeps the text at the
        // control's middle.
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        break;
    }
    label->setGeometry(box.left, box.top, box.width, box.height);
    return label;
}

// A numeric field's refusal mark, hidden until a refusal: red, under the
// field's label, with the range as its tip.
QLabel *RefusalMark(QWidget *window, const CtrlDef &def, const QWidget *label) {
    auto *mark = new QLabel(QString::fromUtf8(kRefusalWords), window);
    QPalette palette = mark->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    mark->setPalette(palette);
    mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A little smaller than the panel's font: the marks of two fields side
    // by side stay apart.
    QFont font = window->font();
    font.setPointSizeF(font.pointSizeF() * 7 / 8);
    mark->setFont(font);
    mark->setToolTip(QString::fromStdString(RangeWords(def)));
    // Measured after the smaller font is set, so the box fits the text as it will be drawn.
    const QSize size = mark->sizeHint();
    // The height is passed for a label on any side; RefusalBox counts it only when the label
    // stands below.
    const Box box = RefusalBox(def, label ? label->height() : 0, size.width(), size.height());
    mark->setGeometry(box.left, box.top, box.width, box.height);
    // Hidden explicitly, because a child that was not would appear together with the window.
    mark->hide();
    return mark;
}

// Reads the checked state from the button, so the state must be set before this is called.
void ShowToggle(QPushButton *button, const CtrlDef &def) {
    button->setText(Label(button->isChecked() ? def.onText : def.offText, true));
}

} // namespace

// Creates the widget for one definition, connects the operator's actions to commit, then places it
// and stores it in control.native. Initial values are set before the signals are connected, so
// building a panel commits nothing. The window is the parent of each widget and the context of
// each connection, so both end with it.
void BuildControl(Panel &panel, Control &control) {
    QWidget *window = panel.native->window;
    const CtrlDef &def = *control.def;
    const int handle = panel.handle;
    const int id = def.id;
    // Captures the two numbers by value rather than references to panel or control, since the
    // lambda outlives this call.
    auto commit = [handle, id] { toolkit::Engine().commitShown(handle, id); };
    QWidget *widget = nullptr;
    switch (def.kind) {
    case CTRL_LED: {
        auto *led = new Led(window);
        led->onColor = QColor::fromRgb(def.onColor);
        led->on = def.initial != 0.0;
        widget = led;
        break;
    }
    case CTRL_NUMERIC: {
        auto *spin = new PaddedSpinBox(window, def.padding);
        // The order matters: Qt rounds the range and the value to the current decimals and clamps
        // the value to the current range. Setting 250 first would leave 99.99, the default
        // maximum, and 0.125 would lose its third digit to the default two decimals.
        spin->setDecimals(def.precision);
        spin->setRange(def.min, def.max);
        spin->setSingleStep(def.step);
        spin->setValue(def.initial);
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, window, commit);
        // Enter on the value already shown commits it again, so that a
        // refused value can be sent once more.
        spin->onEnterUnchanged = [spin, commit] {
            if (spin->refusalMark)
                spin->refusalMark->hide(); // a commit: the refusal is past
            commit();
        };
        spin->outOfRangeWords = ui::RangeWords(def);
        WheelOnlyWithFocus(spin);
        widget = spin;
        break;
    }
    case CTRL_SLIDE: {
        // Labels go in the order of def.items, so a slide index is also an item index; GetNumber
        // relies on this.
        QStringList labels;
        for (int i = 0; i < def.itemCount; ++i)
            labels << Text(def.items[i].label);
        auto *slide = new LabelledSlide(window, labels);
        slide->setIndex(ItemIndex(def, def.initial));
        QSlider *slider = slide->slider();
        WheelOnlyWithFocus(slider);
        QObject::connect(slider, &QSlider::valueChanged, window, commit);
        // Released where it already stood: no new value, yet a commit. (When
        // it moved, valueChanged follows the release and commits.)
        QObject::connect(slider, &QSlider::sliderReleased, window, [slider, commit] {
            // During a drag without tracking, the slider's position runs ahead of its value. Equal
            // here means the release brings no valueChanged, so committing does not double it.
            if (slider->sliderPosition() == slider->value())
                commit();
        });
        widget = slide;
        break;
    }
    case CTRL_COMMAND_BUTTON: {
        auto *button = new QPushButton(Label(def.label, true), window);
        QObject::connect(button, &QPushButton::clicked, window, commit);
        widget = button;
        break;
    }
    case CTRL_TOGGLE_BUTTON: {
        auto *button = new QPushButton(window);
        button->setCheckable(true);
        // The commit hangs on clicked, which setChecked does not emit, so neither this nor
        // SetNumber commits.
        button->setChecked(def.initial != 0.0);
        ShowToggle(button, def);
        // Its words change once the callback has run (the engine shows them).
        QObject::connect(button, &QPushButton::clicked, window, commit);
        widget = button;
        break;
    }
    case CTRL_RING: {
        auto *ring = new QComboBox(window);
        for (int i = 0; i < def.itemCount; ++i)
            ring->addItem(Text(def.items[i].label));
        // An empty ring gets -1, which Qt takes as no selection.
        ring->setCurrentIndex(ItemIndex(def, def.initial));
        WheelOnlyWithFocus(ring);
        // activated comes from the operator's choice, even of the item already shown, and not from
        // setCurrentIndex. So choosing the same item again commits, and a value set by the program
        // does not.
        QObject::connect(ring, &QComboBox::activated, window, commit);
        widget = ring;
        break;
    }
    case CTRL_STRING:
    case CTRL_NUMERIC_INDICATOR: {
        // An indicator: a sunken field; a long text wraps rather than hides.
        QLabel *field = def.kind == CTRL_STRING ? new FittingLabel(window) : new QLabel(window);
        // Text containing tags is shown literally instead of being rendered as rich text.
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
        widget = field;
        break;
    }
    case CTRL_TEXT_MESSAGE: {
        auto *label = new QLabel(Text(def.text), window);
        label->setTextFormat(Qt::PlainText); // texts from devices are never markup
        label->setWordWrap(true);
        widget = label;
        break;
    }
    case CTRL_PICTURE: {
        auto *picture = new QLabel(window);
        // Without an image the label stays empty but still takes its place on the panel.
        if (def.image)
            picture->setPixmap(QPixmap(def.image));
        widget = picture;
        break;
    }
    case CTRL_DECORATION: {
        auto *bar = new QFrame(window);
        bar->setFrameShape(QFrame::HLine);
        bar->setFrameShadow(QFrame::Sunken);
        bar->setLineWidth(1);
        bar->setMidLineWidth(1);
        widget = bar;
        break;
    }
    case CTRL_TEXT_INPUT: {
        // Enter commits (a scanner's serial ends with it); leaving the field
        // does not: what was typed waits there for the operator.
        auto *line = new QLineEdit(Text(def.text), window);
        // Zero leaves Qt's own limit in place. A limit set here also cuts an initial text that is
        // longer.
        if (def.maxLength > 0)
            line->setMaxLength(def.maxLength);
        QObject::connect(line, &QLineEdit::returnPressed, window, commit);
        widget = line;
        break;
    }
    case CTRL_TIMER:
        // control.native is left as it was, so the toolkit functions below, which use
        // c.native->widget at once, must not be called for a timer.
        return; // no widget: the engine runs it on an alarm
    }
    widget->setGeometry(def.left, def.top, def.width, def.height);
    // A button carries its label on its face, so it gets no separate one.
    const bool button = def.kind == CTRL_COMMAND_BUTTON || def.kind == CTRL_TOGGLE_BUTTON;
    control.native =
        KeepForTheProgramsLife<NativeControl>(widget, button ? nullptr : PlaceLabel(window, def));
    // Comes after control.native is filled, because the mark's position depends on the height of
    // the label just placed.
    if (def.kind == CTRL_NUMERIC)
        static_cast<PaddedSpinBox *>(widget)->refusalMark =
            RefusalMark(window, def, control.native->label);
}

namespace toolkit {

// Shows a value set by the program. Kinds that hold no number ignore the call.
void SetNumber(Control &c, double value) {
    const CtrlDef &def = *c.def;
    QWidget *widget = c.native->widget;
    switch (def.kind) {
    case CTRL_LED: {
        auto *led = static_cast<Led *>(widget);
        led->on = value != 0.0;
        // The flag is a plain member, so Qt has to be asked for a repaint.
        led->update();
        break;
    }
    case CTRL_NUMERIC: {
        auto *spin = static_cast<PaddedSpinBox *>(widget);
        // Kept inside the control's range; rounded as the frame's value text
        // is, before Qt rounds it its own way. Not over the operator's typing.
        spin->ShowFromProgram(RoundedAsWritten(value, spin->decimals()));
        break;
    }
    case CTRL_SLIDE: {
        auto *slide = static_cast<LabelledSlide *>(widget);
        // Moving the slider would emit valueChanged and commit the program's own value as if the
        // operator had set it. The signals come back when the block ends.
        QSignalBlocker quiet(slide->slider());
        slide->setIndex(ItemIndex(def, value));
        break;
    }
    case CTRL_TOGGLE_BUTTON: {
        auto *button = static_cast<QPushButton *>(widget);
        button->setChecked(value != 0.0);
        ShowToggle(button, def);
        break;
    }
    case CTRL_RING:
        // A value that matches no item picks the nearest: with items 1, 2 and 5, the value 4
        // selects 5.
        static_cast<QComboBox *>(widget)->setCurrentIndex(ItemIndex(def, value));
        break;
    case CTRL_NUMERIC_INDICATOR:
        // The cast drops the fraction towards zero: 2.9 shows as "2" and -2.9 as "-2". GetNumber
        // then reads back the shown whole number, not the value that was passed in.
        static_cast<QLabel *>(widget)->setText(QString::number(static_cast<long long>(value)));
        break;
    default:
        break;
    }
}

// Reads the value from the widget itself. For kinds without a number it returns UIE_BAD_VALUE and
// leaves *value untouched.
int GetNumber(const Control &c, double *value) {
    const CtrlDef &def = *c.def;
    QWidget *widget = c.native->widget;
    switch (def.kind) {
    case CTRL_LED:
        *value = static_cast<Led *>(widget)->on ? 1 : 0;
        return 0;
    case CTRL_NUMERIC:
        *value = static_cast<QDoubleSpinBox *>(widget)->value();
        return 0;
    case CTRL_SLIDE:
        *value = def.items[static_cast<LabelledSlide *>(widget)->index()].value;
        return 0;
    case CTRL_TOGGLE_BUTTON:
        *value = static_cast<QPushButton *>(widget)->isChecked() ? 1 : 0;
        return 0;
    // The index goes straight into items, so the ring must have a current item.
    case CTRL_RING:
        *value = def.items[static_cast<QComboBox *>(widget)->currentIndex()].value;
        return 0;
    case CTRL_NUMERIC_INDICATOR:
        *value = static_cast<QLabel *>(widget)->text().toDouble();
        return 0;
    default:
        return UIE_BAD_VALUE;
    }
}

// The kind decides the cast, and whatever is neither a text input nor a string indicator is taken
// for a QLabel. Callers must therefore not pass a button, ring, slide, numeric field or LED.
// Setting a text input commits nothing, as returnPressed comes from the keyboard.
void SetText(Control &c, const std::string &cp1252) {
    if (c.def->kind == CTRL_TEXT_INPUT)
        static_cast<QLineEdit *>(c.native->widget)->setText(Text(cp1252.c_str()));
    else if (c.def->kind == CTRL_STRING)
        static_cast<FittingLabel *>(c.native->widget)->ShowText(Text(cp1252.c_str()));
    else
        static_cast<QLabel *>(c.native->widget)->setText(Text(cp1252.c_str()));
}

// The string indicator is read through its QLabel base. The same limit on kinds applies as in
// SetText.
std::string GetText(const Control &c) {
    if (c.def->kind == CTRL_TEXT_INPUT)
        return Utf8ToCp1252(static_cast<QLineEdit *>(c.native->widget)->text().toStdString());
    return Utf8ToCp1252(static_cast<QLabel *>(c.native->widget)->text().toStdString());
}

void SetDimmed(Control &c, bool dimmed) {
    QWidget *w = c.native->widget;
    // The window's own focus widget is known even while another window is active, so the focus is
    // also right when the operator comes back.
    QWidget *focus = w->window()->focusWidget();
    // The focus may sit in a child, as with a slide whose inner slider takes the keys.
    if (dimmed && focus && (focus == w || w->isAncestorOf(focus))) {
        // The focus moves on to the next control the operator can use, or
        // no key would reach the panel (Qt drops it from a dimmed field).
        for (QWidget *next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain())
            if (!w->isAncestorOf(next) && next->isEnabled() && next->isVisibleTo(w->window()) &&
                (next->focusPolicy() & Qt::TabFocus)) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
    }
    // Disabled only after the focus has moved. If the search came round to w without a match, the
    // focus was not moved.
    w->setEnabled(!dimmed);
    if (c.native->label)
        c.native->label->setEnabled(!dimmed);
}

// Also true while the window itself is disabled, since Qt counts a parent's state.
bool Dimmed(const Control &c) {
    return !c.native->widget->isEnabled();
}

// Casts without checking the kind, so the control must be an LED; the same holds for OnColor.
void SetOnColor(Control &c, unsigned rgb) {
    auto *led = static_cast<Led *>(c.native->widget);
    led->onColor = QColor::fromRgb(static_cast<QRgb>(rgb));
    led->update();
}

// Set on the widget alone: its label gets no tip, and a numeric field's refusal mark keeps the
// range as its own.
void SetToolTip(Control &c, const std::string &cp1252) {
    c.native->widget->setToolTip(Text(cp1252.c_str()));
}

unsigned OnColor(const Control &c) {
    // rgb() carries the alpha in its top byte. Masking turns 0xFFFF0000 into 0xFF0000, the form in
    // which SetOnColor and the definition give colours.
    return static_cast<Led *>(c.native->widget)->onColor.rgb() & 0xFFFFFF;
}

} // namespace toolkit
} // namespace ui
