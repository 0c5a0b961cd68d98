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
                     bool question)
    : QDialog(owner), messageId_(messageId) {
    setObjectName(QStringLiteral("alert"));
    setWindowTitle(QStringLiteral("Oxtavel"));
    setFont(DialogFont());
    const DialogUnits du(font());

    auto* picture = new QLabel(this);
    const QStyle::StandardPixmap kind =
        question ? QStyle::SP_MessageBoxQuestion
                 : icon == IconId::Information ? QStyle::SP_MessageBoxInformation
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

    auto* buttons = new QDialogButtonBox(this);
    if (question) {
        QPushButton* yes = buttons->addButton(QStringLiteral("&Yes"), QDialogButtonBox::YesRole);
        QPushButton* no = buttons->addButton(QStringLiteral("&No"), QDialogButtonBox::NoRole);
        yes->setObjectName(QStringLiteral("yesButton"));
        no->setObjectName(QStringLiteral("noButton"));
        yes->setDefault(true);
        connect(yes, &QPushButton::clicked, this, &QDialog::accept);
        connect(no, &QPushButton::clicked, this, &QDialog::reject);
    } else {
        QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    buttons->setCenterButtons(true);

    auto* row = new QHBoxLayout;
    row->setSpacing(du.X(10));
    row->addWidget(picture, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(du.X(10), du.Y(10), du.X(10), du.Y(7));
    column->setSpacing(du.Y(10));
    column->addLayout(row);
    column->addWidget(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAlertDlg::Text() const { return text_->text(); }

void ShowNotice(QWidget* owner, IconId icon, int messageId, const QString& text) {
    CAlertDlg dialog(owner, icon, messageId, text, false);
    dialog.exec();
}

bool AskQuestion(QWidget* owner, int messageId, const QString& text) {
    CAlertDlg dialog(owner, IconId::Caution, messageId, text, true);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace oxt::gui
