// The message box of the catalogue's notices and questions: the program's
// caption, the information (145) or caution (146) icon, the text, and OK or
// Yes and No.
#pragma once

#include <QDialog>
#include <QString>

#include "engine/host.h"

class QLabel;

namespace oxt::gui {

class CAlertDlg : public QDialog {
    Q_OBJECT
public:
    // A notice with OK, or with `question` a question with Yes (default)
    // and No; the catalogue id names the message for tests and logs.
    CAlertDlg(QWidget* owner, IconId icon, int messageId, const QString& text, bool question);
    int MessageId() const { return messageId_; }
    QString Text() const;

private:
    int messageId_;
    QLabel* text_ = nullptr;
};

// Shows a notice modally.
void ShowNotice(QWidget* owner, IconId icon, int messageId, const QString& text);
// Asks modally; true for Yes. Escape and the close box answer No.
bool AskQuestion(QWidget* owner, int messageId, const QString& text);

}  // namespace oxt::gui
