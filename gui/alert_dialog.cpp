/*
 * Builds a message box whose size follows from its layout, and turns whichever way the user closes
 * it into an answer of 1 or 2. The constructor wires the buttons to accept() and reject(), which
 * pass those numbers to done(), and exec() hands them to the caller. The three free functions
 * share one path: AskChoice runs the box, ShowNotice drops the number and AskQuestion compares it
 * with 1.
 */
#include "gui/alert_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/dialog_units.h"

namespace oxt::gui {

CAlertDlg::CAlertDlg(QWidget* owner, IconId icon, int messageId, const QString& text,
                     const QString& first, const QString& second)
    : QDialog(owner), messageId_(messageId), hasSecond_(!second.isEmpty()) {
    setObjectName(QStringLiteral("alert"));
    setWindowTitle(QStringLiteral("Oxtavel"));
    setFont(DialogFont());
    const DialogUnits du(font());

    auto* picture = new QLabel(this);
    // Only Information gets its own picture; any other value falls to the warning sign, and the
    // object name below follows the same test.
    const QStyle::StandardPixmap kind = icon == IconId::Information
                                            ? QStyle::SP_MessageBoxInformation
                                            : QStyle::SP_MessageBoxWarning;
    picture->setObjectName(icon == IconId::Information ? QStringLiteral("icon145")
                                                       : QStringLiteral("icon146"));
    picture->setPixmap(style()->standardIcon(kind).pixmap(du.Size(20, 20)));
    picture->setAlignment(Qt::AlignTop);

    text_ = new QLabel(text, this);
    text_->setObjectName(QStringLiteral("alertText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // About the width of a system message box, whatever the text's length.
    text_->setMinimumWidth(du.X(200));
    text_->setMaximumWidth(du.X(280));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(du.X(5));
    // The stretch goes in first and pushes the buttons to the right edge. Button 2 is added to the
    // row before button 1 but created after it, so it stands on the left while Tab still goes from
    // button 1 to button 2.
    buttons->addStretch(1);
    auto* one = new QPushButton(first, this);
    one->setObjectName(QStringLiteral("button1"));
    one->setDefault(true);
    one->setMinimumSize(du.Size(50, 14));
    connect(one, &QPushButton::clicked, this, &CAlertDlg::accept);
    if (hasSecond_) {
        auto* two = new QPushButton(second, this);
        two->setObjectName(QStringLiteral("button2"));
        two->setMinimumSize(du.Size(50, 14));
        // With auto-default left on, button 2 would become the default on taking the focus and
        // Return would press it.
        two->setAutoDefault(false);
        connect(two, &QPushButton::clicked, this, &CAlertDlg::reject);
        buttons->addWidget(two);
    }
    buttons->addWidget(one);
    one->setFocus();

    auto* row = new QHBoxLayout;
    row->setSpacing(du.X(10));
    row->addWidget(picture, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(du.X(10), du.Y(10), du.X(10), du.Y(7));
    column->setSpacing(du.Y(10));
    column->addLayout(row);
    column->addLayout(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAlertDlg::Text() const { return text_->text(); }

void CAlertDlg::accept() { done(1); }

// Escape and the close box arrive here too, so a box with one button has to answer 1, the only
// choice it offered.
void CAlertDlg::reject() { done(hasSecond_ ? 2 : 1); }

int AskChoice(QWidget* owner, IconId icon, int messageId, const QString& text,
              const QString& first, const QString& second) {
    CAlertDlg dialog(owner, icon, messageId, text, first, second);
    return dialog.exec();
}

void ShowNotice(QWidget* owner, IconId icon, int messageId, const QString& text) {
    AskChoice(owner, icon, messageId, text, QStringLiteral("Continue"), QString());
}

bool AskQuestion(QWidget* owner, int messageId, const QString& text) {
    return AskChoice(owner, IconId::Caution, messageId, text, QStringLiteral("&Yes"),
                     QStringLiteral("&No")) == 1;
}

}  // namespace oxt::gui
