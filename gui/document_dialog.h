// The window that shows one of the program's RTF documents: a read-only text
// area and the buttons Continue, Save As... and Print....
#pragma once

#include <QDialog>
#include <QString>

namespace oxt::gui {

// Resource ids of the documents (":/documents/ID.rtf").
constexpr int kWelcomeDocument = 139;        // titled "Oxtavel Welcome"
constexpr int kDocumentationDocument = 140;  // titled "Oxtavel Documentation"

// Shows the document modally; QDialog::Accepted when closed with Continue,
// Rejected with the close box or Escape.
int ShowDocument(QWidget* parent, const QString& title, int resourceId);

}  // namespace oxt::gui
