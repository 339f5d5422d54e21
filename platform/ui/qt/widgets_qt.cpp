/*
 * Draws the LED, runs the numeric field's typing and commit logic, and lays out a slide with
 * labelled stops. The numeric field decides who owns its text: while typing_ is set and it holds
 * the panel's focus, a program value waits in aside_ instead of overwriting the text. Its key and
 * focus handlers compare changes_ before and after Qt's own handler to learn whether that handler
 * took a new value, then either settle the commit or drop the typing.
 */
#include "platform/ui/qt/widgets_qt.h"

#include "platform/text/formatio.h"
#include "platform/text/typed_number.h"
#include "platform/ui/panel_rules.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolTip>

void Led::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A dimmed LED shows nothing of what it last showed: the same grey, lit or not.
    const bool lit = on && isEnabled();
    QColor fill = !isEnabled() ? QColor(150, 150, 150) : lit ? onColor : onColor.darker(350);
    // The one-pixel pen is centred on the outline, so without the inset its outer half would be
    // clipped at the widget's edge.
    const qreal inset = 1.0;
    QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QRadialGradient shine(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() / 1.5);
    shine.setColorAt(0, fill.lighter(lit ? 160 : 120));
    shine.setColorAt(1, fill);
    p.setBrush(shine);
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.drawEllipse(r);
}

PaddedSpinBox::PaddedSpinBox(QWidget *parent, int padding)
    : QDoubleSpinBox(parent), padding_(padding) {
    setLocale(QLocale::c()); // a point, whatever the operator's locale
    // Without keyboard tracking valueChanged waits for a commit or a step, so changes_ does not
    // count single keystrokes.
    setKeyboardTracking(false);
    setAlignment(Qt::AlignRight);
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] {
        ++changes_;
        typing_ = false;
        aside_.reset();
    });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typing_ = true; });
}

void PaddedSpinBox::ShowFromProgram(double value) {
    // The focus within the panel: another window in front keeps it, as the
    // typing waits then for the operator to come back.
    QWidget *focus = window()->focusWidget();
    if (typing_ && (focus == this || focus == lineEdit())) {
        aside_ = value;
        return;
    }
    typing_ = false;
    aside_.reset();
    // Unblocked, the program's own value would come back through valueChanged as if the operator
    // had entered it.
    const QSignalBlocker quiet(this);
    setValue(value);
}

void PaddedSpinBox::TypingDropped() {
    typing_ = false;
    if (aside_) {
        const double value = *aside_;
        aside_.reset();
        const QSignalBlocker quiet(this);
        setValue(value);
    }
    // With nothing kept aside the value has not changed, so the typed text must be overwritten
    // explicitly. setText() emits no textEdited, so typing_ stays false.
    lineEdit()->setText(textFromValue(value()));
}

void PaddedSpinBox::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        TypingDropped();
        selectAll();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && RefusedOutOfRange())
        return;
    // Both are read before Qt's handler runs, because on Enter it rewrites the text and may change
    // the value. Text that is no number must not count as the shown value committed again.
    const unsigned before = changes_;
    double typed = 0;
    const bool number = ReadNumber(lineEdit()->text().toStdString(), &typed);
    QDoubleSpinBox::keyPressEvent(event);
    if (enter && number && changes_ == before) {
        // The value shown committed again: what was typed is what goes out.
        typing_ = false;
        aside_.reset();
        if (onEnterUnchanged)
            onEnterUnchanged();
    }
}

void PaddedSpinBox::focusOutEvent(QFocusEvent *event) {
    // Qt's spin box handler would commit the text, so it is bypassed here; the line edit still has
    // to hear that the focus went.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        QCoreApplication::sendEvent(lineEdit(), event);
        QWidget::focusOutEvent(event);
        return;
    }
    RefusedOutOfRange();
    const unsigned before = changes_;
    QDoubleSpinBox::focusOutEvent(event);
    if (changes_ == before)
        TypingDropped();
}

// Must run before Qt's handlers: validate() accepts a number of any size, and Qt would then clamp
// it and commit the limit. With a range of 0 to 100, a typed 150 would go out as 100.
bool PaddedSpinBox::RefusedOutOfRange() {
    double typed = 0;
    if (!ReadNumber(lineEdit()->text().toStdString(), &typed) ||
        !ui::OutsideRange(typed, minimum(), maximum(), decimals()))
        return false;
    TypingDropped();
    selectAll();
    if (!outOfRangeWords.empty())
        QToolTip::showText(mapToGlobal(QPoint(0, height())),
                           QString::fromStdString(outOfRangeWords), this);
    return true;
}

namespace {

class WheelFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->hasFocus())
            return false;
        event->ignore(); // on to the panel, which does nothing with it
        return true;
    }
};

} // namespace

void WheelOnlyWithFocus(QWidget *control) {
    control->setFocusPolicy(Qt::StrongFocus); // the wheel gives no focus either
    // The control owns the filter as its parent, so both go together.
    control->installEventFilter(new WheelFilter(control));
}

double PaddedSpinBox::valueFromText(const QString &text) const {
    double value = 0;
    return ReadNumber(text.toStdString(), &value) ? RoundedAsWritten(value, decimals())
                                                  : this->value();
}

QValidator::State PaddedSpinBox::validate(QString &text, int &) const {
    double value = 0;
    // Invalid would make the line edit reject the keystroke; Intermediate lets unfinished text
    // stand.
    return ReadNumber(text.toStdString(), &value) ? QValidator::Acceptable
                                                  : QValidator::Intermediate;
}

QString PaddedSpinBox::textFromValue(double value) const {
    return QString::fromStdString(ui::NumberText(value, decimals(), padding_));
}

LabelledSlide::LabelledSlide(QWidget *parent, const QStringList &labels)
    : QWidget(parent), count_(static_cast<int>(labels.size())) {
    slider_ = new QSlider(Qt::Vertical, this);
    slider_->setRange(0, count_ - 1);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksLeft);
    // Dragging reports a value only when the handle is released, not for each stop passed.
    slider_->setTracking(false);
    setFocusProxy(slider_); // Tab and the panel's first focus reach the slider itself
    for (int i = 0; i < count_; ++i) {
        auto *label = new QLabel(labels[i], this);
        label->setObjectName("stop");
        label->setProperty("stop", i);
    }
}

// A vertical slider has its maximum at the top, so the index is mirrored: with four stops, slider
// value 3 is index 0.
int LabelledSlide::index() const {
    return count_ - 1 - slider_->value();
}

void LabelledSlide::setIndex(int index) {
    slider_->setValue(count_ - 1 - index);
}

void LabelledSlide::resizeEvent(QResizeEvent *) {
    const int sliderWidth = 22, margin = 8; // the handle's half height at either end
    slider_->setGeometry(0, 0, sliderWidth, height());
    const QList<QLabel *> stops = findChildren<QLabel *>("stop");
    for (QLabel *label : stops) {
        int i = label->property("stop").toInt();
        // With a height of 116 and three stops, the centres fall at 8, 58 and 108. A single stop
        // is centred, which also avoids dividing by zero.
        int y = count_ > 1 ? margin + (height() - 2 * margin) * i / (count_ - 1) : height() / 2;
        label->setGeometry(sliderWidth + 2, y - 8, width() - sliderWidth - 2, 16);
    }
}
