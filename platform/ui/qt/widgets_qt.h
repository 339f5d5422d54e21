// The widgets behind the control kinds that Qt has no exact twin for.
#pragma once

#include <QDoubleSpinBox>
#include <QWidget>
#include <functional>
#include <optional>

class QSlider;

class Led : public QWidget {
  public:
    explicit Led(QWidget *parent) : QWidget(parent) {}
    bool on = false;
    QColor onColor = Qt::red;

  protected:
    void paintEvent(QPaintEvent *) override;
};

// A numeric input shown with a fixed number of digits: "000.0".
class PaddedSpinBox : public QDoubleSpinBox {
  public:
    PaddedSpinBox(QWidget *parent, int padding);
    // Called when Enter commits the value already shown (no valueChanged).
    std::function<void()> onEnterUnchanged;
    // Said beside the field when a number beyond its range was typed, which
    // is refused (UTF-8); nothing said when empty.
    std::string outOfRangeWords;
    // The program's value for the field: shown at once, unless the operator
    // is typing in it; then kept aside until the typing ends without a
    // commit (Escape, or leaving the field with nothing taken). A commit
    // sends what was typed, and the value kept aside is dropped.
    void ShowFromProgram(double value);

  protected:
    QString textFromValue(double value) const override;
    // A comma or a point as the decimal separator, never grouping; text that
    // is no number can be typed, and leaves the value as it was.
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &text, int &pos) const override;
    void fixup(QString &) const override {}
    // Escape puts back the value shown before the typing.
    void keyPressEvent(QKeyEvent *event) override;
    // Leaving the window is no commit: the typed text waits for Enter, Tab or
    // a click on another control of the panel.
    void focusOutEvent(QFocusEvent *event) override;
    // A number typed beyond the range: the value shown before comes back,
    // and the operator is told; true when it was so.
    bool RefusedOutOfRange();

  private:
    // The typing ended without a commit: the program's value kept aside, if any, shows.
    void TypingDropped();

    int padding_;
    unsigned changes_ = 0;
    bool typing_ = false; // the operator typed since the field last showed a value
    std::optional<double> aside_;
};

// Keeps the mouse wheel from any control that does not have the focus: a
// wheel turned while scrolling past the panel must not change a limit, the
// polarity or the port. On the control with the focus it steps as its arrows do.
void WheelOnlyWithFocus(QWidget *control);

// A vertical slide with a labelled stop for each value, the first at the top.
class LabelledSlide : public QWidget {
  public:
    LabelledSlide(QWidget *parent, const QStringList &labels);
    QSlider *slider() const { return slider_; }
    int index() const; // 0 for the top stop
    void setIndex(int index);

  protected:
    void resizeEvent(QResizeEvent *) override;

  private:
    QSlider *slider_;
    int count_;
};
