// Stands in for the picture decoder until it is built: no picture decodes,
// so the windows that draw one show their plain background.
#include "gui/pictures.h"

#include <QPainter>

namespace oxt::gui {

PackedDib DecodeJpeg(const std::uint8_t*, std::size_t) { return {}; }
PackedDib LoadJpegResource(int) { return {}; }
QImage CreateBitmapFromDib(const PackedDib&) { return {}; }
int CJpegResource::Width() const { return 0; }
int CJpegResource::Height() const { return 0; }
void DrawResourceImage(QPainter&, int, QPoint, bool) {}

}  // namespace oxt::gui
