// The "Oxtavel Options" sheet: the pages File Types, Expand and Macintosh
// over a copy of the user's options.
#pragma once

#include "engine/types.h"

class QWidget;

namespace oxt::gui {

// Runs the sheet modally over `options`; on OK copies the pages' values back
// into `options` and returns true (the caller saves them), else leaves
// `options` as it was and returns false.
bool RunOptionsSheet(QWidget* parent, ExpandOptions& options);

}  // namespace oxt::gui
