// Renders the panel's device pictogram as the program's icon, a square PNG
// for each size given: make_icons DIR 16 32 48 ... writes DIR/NxN/ovik3Steuerung.png.
#include "panel_def.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons DIR SIZE...\n");
        return 2;
    }
    const char *const *xpm = nullptr;
    for (int i = 0; i < kBuiltInPanelCount && !xpm; ++i)
        for (int c = 0; c < kBuiltInPanels[i]->controlCount && !xpm; ++c)
            if (kBuiltInPanels[i]->controls[c].kind == CTRL_PICTURE)
                xpm = kBuiltInPanels[i]->controls[c].image;
    if (!xpm) {
        std::fprintf(stderr, "make_icons: the panel has no picture\n");
        return 1;
    }
    const QImage picture(xpm);
    const int side = std::max(picture.width(), picture.height());
    QImage square(side, side, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    QPainter(&square).drawImage((side - picture.width()) / 2, (side - picture.height()) / 2,
                                picture);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = QString("%1/%2x%2").arg(argv[1]).arg(size);
        QDir().mkpath(dir);
        // Whole multiples keep the pixels sharp; smaller sizes are smoothed.
        const Qt::TransformationMode mode =
            size % side == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
        if (!square.scaled(size, size, Qt::KeepAspectRatio, mode)
                 .save(dir + "/ovik3Steuerung.png")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
