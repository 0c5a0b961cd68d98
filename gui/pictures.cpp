#include "gui/pictures.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <QFile>
#include <QList>
#include <QPainter>
#include <QString>

// The resource initialiser of gui.qrc lives in the static library; naming it
// keeps the linker from dropping it from programs that never refer to it.
static void RegisterGuiResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(gui);
        return true;
    }();
    (void)registered;
}

namespace oxt::gui {

QByteArray LoadPictureBytes(int id) {
    RegisterGuiResources();
    QFile file(QStringLiteral(":/pictures/%1.jpg").arg(id));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

PackedDib LoadJpegResource(int id) {
    const QByteArray bytes = LoadPictureBytes(id);
    return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

QImage CreateBitmapFromDib(const PackedDib& dib) {
    const std::optional<DibLayout> layout = ReadDibLayout(dib);
    if (!layout) return {};
    QImage image(layout->width, layout->height, QImage::Format_Indexed8);
    if (image.isNull()) return {};

    // Copy the rows top-down, noting the largest index any pixel uses.
    int largestIndex = 0;
    for (int y = 0; y < layout->height; ++y) {
        const int stored = layout->bottomUp ? layout->height - 1 - y : y;
        const std::uint8_t* row = dib.data() + layout->pixelOffset + std::size_t(stored) * layout->rowLength;
        std::memcpy(image.scanLine(y), row, std::size_t(layout->width));
        largestIndex = std::max<int>(largestIndex, *std::max_element(row, row + layout->width));
    }
    // Indexes past the palette show black rather than whatever Qt makes of them.
    const int tableSize = std::max<int>(int(layout->colors), largestIndex + 1);
    QList<QRgb> table(tableSize, qRgb(0, 0, 0));
    for (std::uint32_t i = 0; i < layout->colors; ++i) {
        const std::uint8_t* entry = dib.data() + layout->paletteOffset + kDibPaletteEntrySize * i;
        table[qsizetype(i)] = qRgb(entry[2], entry[1], entry[0]);
    }
    image.setColorTable(table);
    // A stated resolution goes with the image; otherwise Qt's default stays.
    if (layout->xPelsPerMeter > 0 && layout->yPelsPerMeter > 0) {
        image.setDotsPerMeterX(layout->xPelsPerMeter);
        image.setDotsPerMeterY(layout->yPelsPerMeter);
    }
    return image;
}

namespace {

int DibDimension(const PackedDib& dib, bool height) {
    const std::optional<DibLayout> layout = ReadDibLayout(dib);
    if (!layout) return 0;
    return height ? layout->height : layout->width;
}

}  // namespace

int CJpegResource::Width() const { return DibDimension(dib_, false); }
int CJpegResource::Height() const { return DibDimension(dib_, true); }

void DrawDib(QPainter& painter, const PackedDib& dib, QPoint at, bool transparent) {
    QImage image = CreateBitmapFromDib(dib);
    if (image.isNull()) return;
    if (transparent) {
        // White is the mask colour. Every pixel of a colour is one palette
        // entry, so clearing the white entries leaves out every white pixel.
        QList<QRgb> table = image.colorTable();
        for (QRgb& colour : table)
            if (qRed(colour) == 255 && qGreen(colour) == 255 && qBlue(colour) == 255) colour = qRgba(0, 0, 0, 0);
        image.setColorTable(table);
    }
    painter.drawImage(at, image);
}

void DrawResourceImage(QPainter& painter, int id, QPoint at, bool transparent) {
    // Decoded afresh for every call: the pictures are small and kept nowhere.
    const CJpegResource picture(id);
    DrawDib(painter, picture.Dib(), at, transparent);
}

}  // namespace oxt::gui
