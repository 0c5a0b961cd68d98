// The window that shows one of the program's RTF documents: a read-only text
// area and the buttons Continue, Save As... and Print....
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTextEdit;

namespace oxt::gui {

// Resource ids of the documents (":/documents/ID.rtf").
constexpr int kWelcomeDocument = 139;        // titled "Oxtavel Welcome"
constexpr int kDocumentationDocument = 140;  // titled "Oxtavel Documentation"

// The RTF bytes of document `resourceId`; empty when there is no such
// document.
QByteArray DocumentBytes(int resourceId);

// Shows the document modally; QDialog::Accepted when closed with Continue,
// Rejected with the close box or Escape.
int ShowDocument(QWidget* parent, const QString& title, int resourceId);

// The document window (template 336 by 174 dialog units). It opens centred on
// the screen with the document's text, can be enlarged (the buttons keep
// their place at the bottom right, the text area grows) but never made
// smaller than it opened. Constructed without showing it, so that it can
// also be driven or pictured non-modally.
class CDocumentDlg : public QDialog {
    Q_OBJECT

public:
    CDocumentDlg(QWidget* parent, const QString& title, int resourceId);

    // Writes the shown document as RTF to `path`, replacing the file. When
    // the file cannot be created nothing is said and false returned; when
    // writing fails, a message names the file and the system's reason,
    // nothing of the new file is left and false is returned.
    bool SaveTo(const QString& path);

    QTextEdit* TextArea() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void OnSaveAs();
    void OnPrint();

private:
    void ReportSaveFailure(const QString& path, const QString& reason);
    void CentreOnScreen();

    QTextEdit* text_ = nullptr;
    QPushButton* continueButton_ = nullptr;
    QPushButton* saveAsButton_ = nullptr;
    QPushButton* printButton_ = nullptr;
    QRect lastClient_;  // the client area at the previous size change
    bool shown_ = false;
};

}  // namespace oxt::gui
