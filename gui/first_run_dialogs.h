// The dialogs of the first start (Setup, Thank You) and the About box, each
// drawn over its picture.
#pragma once

#include <QDialog>

namespace oxt::gui {

// "Oxtavel Setup": Accepted for Yes, Rejected for No or Escape.
int RunSetupDialog(QWidget* parent);
// "Oxtavel Thank You": Accepted.
int RunThankYouDialog(QWidget* parent);
// "About Oxtavel", centred over `parent`.
int RunAboutBox(QWidget* parent);

// The version as the About box shows it: "1, 0, 0, 0" gives "1.0".
QString NormalisedVersion(const QString& version);

}  // namespace oxt::gui
