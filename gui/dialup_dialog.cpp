/*
 * Lays out a proxy form at fixed positions and edits the caller's settings through a reference,
 * which is written only when Continue succeeds; the settings must therefore outlive the dialog.
 * The constructor places everything at the full height, and Expand then switches between that and
 * the message box's height, called by the constructor or by the check box. accept() has
 * ParsePortField judge the port before anything is stored, and AskConnection turns the result of
 * exec() into a bool.
 */
#include "gui/dialup_dialog.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <climits>
#include <iterator>

#include "gui/alert_dialog.h"
#include "gui/dialog_units.h"

namespace oxt::gui {

namespace {

// The wrap flag also picks the vertical alignment: a paragraph starts at the top of its rectangle,
// while a one-line label is centred to line up with the edit field beside it. The dialog, as
// parent, owns the label.
QLabel* Static(QWidget* dialog, const char* name, const QString& text, const QRect& rect, bool wrap) {
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
    label->setGeometry(rect);
    return label;
}

QLineEdit* Edit(QWidget* dialog, const char* name, const QRect& rect) {
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(rect);
    return edit;
}

QPushButton* Button(QWidget* dialog, const char* name, const QString& text, const QRect& rect) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(rect);
    return button;
}

// The height of the program's message box with one line of text, measured
// on a box made for the purpose.
int MessageBoxHeight(QWidget* parent) {
    // The box is never shown; only its layout is asked for a size. It is destroyed on return and
    // so does not stay among the parent's children.
    CAlertDlg box(parent, IconId::Information, 0, QStringLiteral(" "), QStringLiteral("Continue"));
    return box.sizeHint().height();
}

}  // namespace

CDialupDlg::CDialupDlg(net::ProxySettings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("dialupDialog"));
    setWindowTitle(QStringLiteral("Dialup Connection"));
    setFont(DialogFont());
    const DialogUnits du(font());

    Static(this, "internetText",
           QStringLiteral("This feature requires you to have access to the Internet. If you have a dialup "
                          "connection to the Internet, make sure it is active and then click \"Continue\"."),
           du.Rect(7, 4, 242, 16), true);
    Static(this, "proxyText",
           QStringLiteral("If you use a proxy server, click \"Use Proxy\". If you don't know what this means, "
                          "then you're probably not using a proxy server."),
           du.Rect(7, 23, 242, 16), true);
    useProxy_ = new QCheckBox(QStringLiteral("&Use Proxy:"), this);
    useProxy_->setObjectName(QStringLiteral("useProxyCheck"));
    useProxy_->setGeometry(du.Rect(7, 42, 70, 12));

    QLabel* serverLabel = Static(this, "serverLabel", QStringLiteral("&Server:"), du.Rect(19, 61, 40, 12), false);
    server_ = Edit(this, "serverEdit", du.Rect(62, 61, 118, 12));
    QLabel* portLabel = Static(this, "portLabel", QStringLiteral("&Port:"), du.Rect(188, 61, 20, 12), false);
    port_ = Edit(this, "portEdit", du.Rect(210, 61, 39, 12));
    QLabel* userLabel = Static(this, "userLabel", QStringLiteral("User &Name:"), du.Rect(19, 80, 42, 12), false);
    user_ = Edit(this, "userEdit", du.Rect(62, 80, 118, 12));
    QLabel* passwordLabel =
        Static(this, "passwordLabel", QStringLiteral("Pass&word:"), du.Rect(19, 99, 42, 12), false);
    password_ = Edit(this, "passwordEdit", du.Rect(62, 99, 118, 12));
    password_->setEchoMode(QLineEdit::Password);
    // A label's & letter moves the focus to its buddy, so Alt+S reaches the Server field. A plain
    // label has no such effect.
    serverLabel->setBuddy(server_);
    portLabel->setBuddy(port_);
    userLabel->setBuddy(user_);
    passwordLabel->setBuddy(password_);
    // The labels are listed with their fields so that Expand hides both. The count must match the
    // size of proxyControls_, because the copy does not check it.
    QWidget* const controls[8] = {serverLabel, server_, portLabel, port_, userLabel, user_, passwordLabel, password_};
    std::copy(std::begin(controls), std::end(controls), proxyControls_);

    continue_ = Button(this, "continueButton", QStringLiteral("Continue"), du.Rect(143, 128, 50, 14));
    cancel_ = Button(this, "cancelButton", QStringLiteral("Cancel"), du.Rect(199, 128, 50, 14));
    continue_->setDefault(true);
    connect(continue_, &QPushButton::clicked, this, &CDialupDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(useProxy_, &QCheckBox::toggled, this, &CDialupDlg::OnUseProxy);

    // The fields start as the dialog's own values: empty, and a port of 0.
    port_->setText(QStringLiteral("0"));

    // The button positions above belong to the expanded height, and Expand works from the window's
    // current height. The full size must therefore be set before Expand(false) can run below.
    expandedHeight_ = du.Y(146);
    collapsedHeight_ = MessageBoxHeight(this);
    setFixedSize(du.X(256), expandedHeight_);

    if (settings_.useProxy != 0) {
        server_->setText(QString::fromStdString(settings_.proxyHost));
        port_->setText(QString::number(settings_.proxyPort));
        user_->setText(QString::fromStdString(settings_.proxyUser));
        // The password is typed again each time; the stored one is never shown.
        const QSignalBlocker quiet(useProxy_);
        // The window already has its full height and expanded_ starts as true, so the toggled
        // signal would have nothing to change.
        useProxy_->setChecked(true);
        // The focus goes to the first thing still to be typed: Server when no host is stored, User
        // Name when there is a host but no user, and Password when both are known.
        QLineEdit* first = settings_.proxyHost.empty()   ? server_
                           : settings_.proxyUser.empty() ? user_
                                                         : password_;
        first->setFocus(Qt::OtherFocusReason);
    } else {
        // The check box starts unticked, so no toggled signal comes to collapse the window and it
        // has to be done here. The stored host, port and user are not loaded on this branch.
        Expand(false);
    }
}

void CDialupDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the desktop, whoever owns it.
    if (const QScreen* screen = this->screen()) {
        // Both frameGeometry() and move() count the window's title bar and borders, so it is the
        // whole frame that gets centred. This happens at every show.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void CDialupDlg::OnUseProxy(bool checked) { Expand(checked); }

void CDialupDlg::Expand(bool expand) {
    // Must be read before the resize, since the buttons move by the difference. With heights of
    // 292 and 100 pixels, collapsing gives -192: a button at 256 goes to 64 and stays 36 pixels
    // above the bottom edge. Asking for the state already in force gives 0 and moves nothing.
    const int oldHeight = height();
    const int newHeight = expand ? expandedHeight_ : collapsedHeight_;
    setFixedSize(width(), newHeight);  // the top-left corner stays
    const int change = newHeight - oldHeight;
    for (QPushButton* button : {continue_, cancel_}) button->move(button->x(), button->y() + change);
    for (QWidget* control : proxyControls_) control->setVisible(expand);
    expanded_ = expand;
}

void CDialupDlg::accept() {
    // The port is read into a local first, so a refusal leaves every setting as it was. The field
    // is checked even while hidden: letters typed there before Use Proxy was unticked still stop
    // Continue.
    std::int32_t port = 0;
    if (!ParsePortField(port_->text(), port)) {
        ShowNotice(this, IconId::Caution, kEnterIntegerMessage, QStringLiteral("Please enter an integer."));
        // A hidden field cannot take the focus, so in the collapsed window the notice is all that
        // happens.
        if (port_->isVisible()) {
            port_->setFocus(Qt::OtherFocusReason);
            port_->selectAll();
        }
        return;
    }
    // Nothing can be refused from here on, so the five values change together. Fields that are
    // hidden count with whatever text they hold, which is empty and 0 if the proxy was off and
    // nobody typed.
    settings_.useProxy = useProxy_->isChecked() ? 1 : 0;
    settings_.proxyHost = server_->text().toStdString();
    settings_.proxyPort = port;
    settings_.proxyUser = user_->text().toStdString();
    settings_.proxyPassword = password_->text().toStdString();
    QDialog::accept();
}

// On false, `value` is left untouched. For " -7 " the blanks go, the sign is stepped over, the one
// digit passes and the result is -7.
bool ParsePortField(const QString& text, std::int32_t& value) {
    const QString number = text.trimmed();
    int i = 0;
    if (i < number.size() && (number[i] == QLatin1Char('+') || number[i] == QLatin1Char('-'))) ++i;
    // Catches an empty field and a sign on its own, for which the digit loop below would find
    // nothing to object to.
    if (i == number.size()) return false;
    // Only the ten ASCII digits pass, so "80 80", "8.0" and digits of other scripts are refused
    // before the conversion.
    for (int j = i; j < number.size(); ++j)
        if (number[j] < QLatin1Char('0') || number[j] > QLatin1Char('9')) return false;
    bool ok = false;
    // The wider type lets 2147483648 be read and then refused by the range test; a number too long
    // even for 64 bits clears `ok` instead.
    const long long parsed = number.toLongLong(&ok);
    if (!ok || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

bool AskConnection(QWidget* parent, net::ProxySettings& settings) {
    CDialupDlg dialog(settings, parent);
    // Cancel, Escape and the close box all end in QDialog::reject, which writes no settings and
    // makes this false.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace oxt::gui
