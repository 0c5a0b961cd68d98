// The program's message box: its caption, the information (145) or caution
// (146) icon, the text, and one or two buttons. A notice has "Continue"
// alone; a question "Yes" and "No"; the update check labels them its own way.
#pragma once

#include <QDialog>
#include <QString>

#include "engine/host.h"

class QLabel;

namespace oxt::gui {

class CAlertDlg : public QDialog {
    Q_OBJECT
public:
    // Button 1 (the default, on the right) is `first`; button 2 is `second`
    // to its left, or hidden when `second` is empty. exec() answers 1 or 2;
    // Escape and the close box answer 2 (or 1 when there is no button 2).
    // The catalogue id (0 for a text from elsewhere) names the message for
    // tests and logs.
    CAlertDlg(QWidget* owner, IconId icon, int messageId, const QString& text,
              const QString& first, const QString& second = QString());
    int MessageId() const { return messageId_; }
    QString Text() const;
    bool HasSecondButton() const { return hasSecond_; }

    void accept() override;  // button 1
    void reject() override;  // button 2, or 1 without it

private:
    int messageId_;
    bool hasSecond_;
    QLabel* text_ = nullptr;
};

// Shows a notice with "Continue" modally.
void ShowNotice(QWidget* owner, IconId icon, int messageId, const QString& text);
// Asks modally with the caution icon; true for Yes. Escape and the close box
// answer No.
bool AskQuestion(QWidget* owner, int messageId, const QString& text);
// Shows the box modally with the two labels; 1 or 2.
int AskChoice(QWidget* owner, IconId icon, int messageId, const QString& text,
              const QString& first, const QString& second);

}  // namespace oxt::gui
