// The widgets behind the control kinds that Qt has no exact twin for.
#pragma once

#include <QDoubleSpinBox>
#include <QWidget>
#include <functional>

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

  protected:
    QString textFromValue(double value) const override;
    // A comma or a point as the decimal separator, never grouping; text that
    // is no number can be typed, and leaves the value as it was.
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &text, int &pos) const override;
    void fixup(QString &) const override {}
    void keyPressEvent(QKeyEvent *event) override;

  private:
    int padding_;
    unsigned changes_ = 0;
};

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
