// The program's pictures: JPEGs compiled in as resources ":/pictures/ID.jpg",
// decoded with libjpeg into a packed 8-bit palettised DIB, and drawn through
// Qt.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/jpeg_decode.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>

class QPainter;

namespace oxt::gui {

// Resource ids of the pictures.
constexpr int kAboutPicture = 151;     // 413 by 307, progressive
constexpr int kSetupPicture = 153;     // 503 by 286
constexpr int kThankYouPicture = 155;  // 503 by 286
constexpr int kMainPicture = 156;      // 262 by 230

// PackedDib and DecodeJpeg come from gui/jpeg_decode.h, which needs no Qt.

// The JPEG bytes of picture resource `id`; empty when there is none.
QByteArray LoadPictureBytes(int id);
// Decodes the picture resource `id`; empty when it is missing or undecodable.
PackedDib LoadJpegResource(int id);
// The DIB as an image for the screen; a null image for an empty DIB.
QImage CreateBitmapFromDib(const PackedDib& dib);

// Owns the decoded DIB of one picture resource.
class CJpegResource {
public:
    explicit CJpegResource(int id) : dib_(LoadJpegResource(id)) {}
    bool IsValid() const { return !dib_.empty(); }
    const PackedDib& Dib() const { return dib_; }
    QImage GetBitmap() const { return CreateBitmapFromDib(dib_); }
    // Width and height in pixels, 0 when there is no picture.
    int Width() const;
    int Height() const;

private:
    PackedDib dib_;
};

// Draws a decoded picture unscaled with its top-left corner at `at`; with
// `transparent`, pixels of pure white (255, 255, 255) are left out.
void DrawDib(QPainter& painter, const PackedDib& dib, QPoint at, bool transparent);

// Decodes picture `id` and draws it unscaled with its top-left corner at
// `at`; with `transparent`, white pixels are left out. Nothing is drawn when
// the picture is missing or undecodable.
void DrawResourceImage(QPainter& painter, int id, QPoint at, bool transparent = false);

}  // namespace oxt::gui
