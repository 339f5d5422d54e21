// Renders the panel's device pictogram as the program's icon, a square PNG
// for each size given: make_icons DIR 16 32 48 ... writes DIR/NxN/ovik3Steuerung.png,
// and all of them in one Windows icon, DIR/ovik3Steuerung.ico.
#include "platform/ui/panel_def.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Put16(QByteArray &out, unsigned v) {
    out.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(QByteArray &out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A Windows icon file holding each picture as PNG, smallest first.
bool WriteIco(const QString &file, const std::vector<std::pair<int, QByteArray>> &pngs) {
    QByteArray ico;
    Put16(ico, 0); // reserved
    Put16(ico, 1); // an icon
    Put16(ico, static_cast<unsigned>(pngs.size()));
    unsigned offset = 6 + 16 * static_cast<unsigned>(pngs.size());
    for (const auto &[size, png] : pngs) {
        ico.append(static_cast<char>(size >= 256 ? 0 : size)); // 0 stands for 256
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0').append('\0'); // no palette; reserved
        Put16(ico, 1);                 // planes
        Put16(ico, 32);                // bits per pixel
        Put32(ico, static_cast<unsigned>(png.size()));
        Put32(ico, offset);
        offset += static_cast<unsigned>(png.size());
    }
    for (const auto &entry : pngs)
        ico.append(entry.second);
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(ico) == ico.size();
}

} // namespace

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
    std::vector<std::pair<int, QByteArray>> pngs;
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = QString("%1/%2x%2").arg(argv[1]).arg(size);
        QDir().mkpath(dir);
        // Whole multiples keep the pixels sharp; smaller sizes are smoothed.
        const Qt::TransformationMode mode =
            size % side == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
        // Encoded once, for its own file and for the Windows icon.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QFile file(dir + "/ovik3Steuerung.png");
        if (!square.scaled(size, size, Qt::KeepAspectRatio, mode).save(&buffer, "PNG") ||
            !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(png) != png.size()) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
        pngs.emplace_back(size, png);
    }
    const QString ico = QString("%1/ovik3Steuerung.ico").arg(argv[1]);
    if (!WriteIco(ico, pngs)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(ico));
        return 1;
    }
    return 0;
}
