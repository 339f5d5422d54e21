// The rules both toolkits follow when they show a panel, on their own: no
// toolkit, no window, no device.
#include "platform/ui/panel_rules.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace ui;

// Only the id, the kind and the geometry are given here. A test that needs items, a label or a
// label side sets them on the returned copy.
CtrlDef Def(int id, CtrlKind kind, int left, int top, int width, int height) {
    CtrlDef def{id, kind};
    def.left = left;
    def.top = top;
    def.width = width;
    def.height = height;
    return def;
}

TEST(PanelRules, NumberTextPadsAndRoundsAsTheFrameDoes) {
    EXPECT_EQ(NumberText(0.0, 1, 3), "000.0");
    EXPECT_EQ(NumberText(7.25, 1, 3), "007.3") << "half away from zero";
    // As a double, 0.15 lies just below 0.15, so rounding the binary value would give 000.1.
    // Rounding the decimal text gives 000.2.
    EXPECT_EQ(NumberText(0.15, 1, 3), "000.2") << "on the decimal text, not the binary value";
    EXPECT_EQ(NumberText(999.9, 1, 3), "999.9");
    EXPECT_EQ(NumberText(-1.0, 0, 0), "-1");
    EXPECT_EQ(NumberText(-0.04, 1, 3), "000.0") << "what shows as zero has no sign";
    // The 3 is a least number of digits before the point, filled with zeros, and not a limit:
    // 1234.5 keeps its four digits.
    EXPECT_EQ(NumberText(1234.5, 1, 3), "1234.5");
}

TEST(PanelRules, LabelTextMarksAButtonsShortcutOnly) {
    EXPECT_EQ(LabelText("__Scann", true), "&Scann");
    EXPECT_EQ(LabelText("__Scann", false), "Scann");
    // An ampersand in the text itself is doubled, since a single one would be read as the mark of
    // a shortcut, as in &Scann above.
    EXPECT_EQ(LabelText("A & B", false), "A && B");
    EXPECT_EQ(LabelText("Ger\xE4t", false), "Ger\xC3\xA4t") << "UTF-8 from Windows-1252";
}

TEST(PanelRules, ItemIndexPicksTheNearestItem) {
    const CtrlItem items[] = {{"pos", 1.0}, {"bip", 0.0}, {"neg", -1.0}};
    CtrlDef slide = Def(1, CTRL_SLIDE, 0, 0, 10, 10);
    slide.items = items;
    slide.itemCount = 3;
    EXPECT_EQ(ItemIndex(slide, 1.0), 0);
    EXPECT_EQ(ItemIndex(slide, 0.0), 1);
    EXPECT_EQ(ItemIndex(slide, -1.0), 2);
    // The distances from 0.4 are 0.6, 0.4 and 1.4, so index 1 wins. There is no limit on the
    // distance: -7.0 still finds the last item.
    EXPECT_EQ(ItemIndex(slide, 0.4), 1);
    EXPECT_EQ(ItemIndex(slide, -7.0), 2);
    slide.itemCount = 0;
    // The items pointer is still set here; the count alone makes the list empty, and -1 says that
    // no index fits.
    EXPECT_EQ(ItemIndex(slide, 1.0), -1);
}

TEST(PanelRules, LabelBoxStandsBesideItsControl) {
    CtrlDef def = Def(1, CTRL_NUMERIC, 100, 50, 60, 20);
    def.labelSide = LABEL_LEFT;
    Box box = LabelBox(def, 30, 10);
    EXPECT_EQ(box.left + box.width + 4, 100);
    // The control covers the rows 50 to 69, whose middle is 59 in whole numbers; less half the
    // label's height, 5, that is 54.
    EXPECT_EQ(box.top, 54) << "centred on the control";
    def.labelSide = LABEL_RIGHT;
    EXPECT_EQ(LabelBox(def, 30, 10).left, 164);
    def.labelSide = LABEL_BELOW;
    box = LabelBox(def, 100, 10);
    EXPECT_EQ(box.top, 72);
    EXPECT_EQ(box.left + box.width / 2, 129) << "centred below, wider than the control";
    def.labelSide = LABEL_ABOVE;
    EXPECT_EQ(LabelBox(def, 10, 10).top + 10 + 2, 50);
    def.labelSide = LABEL_NONE;
    EXPECT_EQ(LabelBox(def, 10, 10).width, 0);
    // The refusal mark: under the label below the field (or under the field),
    // centred on it, whatever its width.
    def.label = "Maxwert";
    def.labelSide = LABEL_BELOW;
    box = RefusalBox(def, 12, 90, 11);
    // Below the field the label starts at 50 + 20 + 2 = 72, and one line of 12 puts the mark at
    // 84. With the label on the left that room is free and the mark moves up to 72.
    EXPECT_EQ(box.top, LabelBox(def, 40, 12).top + 12);
    EXPECT_EQ(box.left + box.width / 2, 129);
    def.labelSide = LABEL_LEFT;
    EXPECT_EQ(RefusalBox(def, 12, 90, 11).top, 72);
}

TEST(PanelRules, ReadingOrderGoesRowByRowFromTheLeft) {
    // A tall control starts the first row; the controls whose middle lies
    // within its height join it, from the left. One whose middle lies below
    // starts the next row.
    const CtrlDef defs[] = {
        Def(1, CTRL_COMMAND_BUTTON, 200, 12, 50, 20), Def(2, CTRL_NUMERIC, 10, 10, 50, 40),
        Def(3, CTRL_RING, 100, 30, 50, 20),           Def(4, CTRL_LED, 5, 80, 16, 16),
        Def(5, CTRL_TOGGLE_BUTTON, 60, 45, 40, 20),
    };
    Panel panel;
    // The panel keeps pointers into defs, so the array has to outlive it.
    for (const CtrlDef &def : defs)
        panel.controls[def.id].def = &def;
    std::vector<int> order;
    for (const Control *c : ReadingOrder(panel))
        order.push_back(c->def->id);
    // Control 2 spans 10 to 50. The middles of 1 and 3 are 22 and 40, so both join its row and
    // sort by left edge: 2, 3, 1. The middle of 5 is 55, which starts a second row, and 4, with
    // its middle at 88, a third.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 5, 4}));
}

TEST(PanelRules, OnlyInputsAndButtonsTakeTheFocus) {
    for (CtrlKind kind : {CTRL_NUMERIC, CTRL_SLIDE, CTRL_COMMAND_BUTTON, CTRL_TOGGLE_BUTTON,
                          CTRL_RING, CTRL_TEXT_INPUT})
        EXPECT_TRUE(TakesFocus(Def(1, kind, 0, 0, 1, 1))) << kind;
    for (CtrlKind kind : {CTRL_LED, CTRL_STRING, CTRL_NUMERIC_INDICATOR, CTRL_TEXT_MESSAGE,
                          CTRL_TIMER, CTRL_PICTURE, CTRL_DECORATION})
        EXPECT_FALSE(TakesFocus(Def(1, kind, 0, 0, 1, 1))) << kind;
}

} // namespace
