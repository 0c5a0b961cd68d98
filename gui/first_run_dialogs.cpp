/*
 * Builds the picture-backed dialogs and runs them modally. CPictureDialog turns template units
 * into pixels so that a layout drawn around a picture stays in line with it; the derived
 * constructors then place texts and buttons through Rect, which works only because the base
 * constructor has already set both unit sizes. Setup and Thank You centre themselves on the screen
 * when shown, while the About box leaves its place to QDialog. The Run functions keep the dialog
 * on the stack and return the result of its exec.
 */
#include "gui/first_run_dialogs.h"

#include <algorithm>

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>

#include "gui/dialog_units.h"
#include "gui/pictures.h"
#include "net/update_files.h"

namespace oxt::gui {

namespace {

// The first-run dialogs have no system menu: they are answered, not closed.
constexpr Qt::WindowFlags kNoSystemMenu = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// `rect` is in pixels, so callers pass it through Rect() first. The dialog is the button's parent
// and deletes it.
QPushButton* Button(QWidget* dialog, const char* name, const QString& text, const QRect& rect) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(rect);
    return button;
}

// Opens `dialog` centred on the screen of its owner, or of itself.
void CentreOnScreen(QWidget* dialog) {
    const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : dialog;
    const QScreen* screen = owner->screen();
    if (!screen) return;
    // The frame includes the title bar, and move() places the frame's corner too, so the whole
    // window is centred and not only its client area.
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog->move(frame.topLeft());
}

}  // namespace

CPictureDialog::CPictureDialog(int picture, int width, int height, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), picture_(picture) {
    // The font is set first because DialogUnits below is built from the one in use.
    setFont(DialogFont());
    // Black text on white wherever the picture leaves the dialog bare,
    // whatever colours the desktop's theme gives windows.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    const DialogUnits units(font());
    baseX_ = units.baseX();
    baseY_ = units.baseY();
    const CJpegResource image(picture);
    // Four units across become whole pixels, rounded to the nearest: a picture 670 wide on a
    // template of 335 gives (2680 + 167) / 335 = 8, and the dialog comes out 670 wide again. The
    // minimum is 1, or a very narrow picture would leave the dialog no width.
    if (image.Width() > 0) baseX_ = std::max(1, (image.Width() * 4 + width / 2) / width);
    setFixedSize(Rect(0, 0, width, height).size());
}

// Both directions round to the nearest pixel: with baseX_ 8, x = 30 gives 242 / 4 = 60; with
// baseY_ 13, y = 55 gives 719 / 8 = 89.
QRect CPictureDialog::Rect(int x, int y, int width, int height) const {
    auto across = [&](int units) { return (units * baseX_ + 2) / 4; };
    auto down = [&](int units) { return (units * baseY_ + 4) / 8; };
    return {across(x), down(y), across(width), down(height)};
}

void CPictureDialog::AddStatic(const char* name, const QString& text, const QRect& rect, Qt::Alignment align) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    // Right-aligned text stays on one line, as the version number does.
    label->setWordWrap(!(align & Qt::AlignRight));
    // No background of its own, so that the text lies on the picture.
    label->setAutoFillBackground(false);
    QRect place = rect;
    // The wrap must be set by now, since heightForWidth depends on it. The rectangle grows only
    // downwards: a place 52 pixels high whose text needs 60 becomes 60, with the top unchanged.
    if (label->wordWrap()) place.setHeight(std::max(place.height(), label->heightForWidth(place.width())));
    label->setGeometry(place);
}

void CPictureDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    DrawResourceImage(painter, picture_, QPoint(0, 0));
}

CSetupDlg::CSetupDlg(QWidget* parent) : CPictureDialog(kSetupPicture, 335, 175, parent, kNoSystemMenu) {
    setObjectName(QStringLiteral("setupDialog"));
    setWindowTitle(QStringLiteral("Oxtavel Setup"));
    AddStatic("helperText",
           QStringLiteral("When you download Internet files with programs such as web browsers, a \"helper\" "
                          "program is used to expand these files. Would you like Oxtavel to be the default "
                          "helper application for the file types listed below?"),
           Rect(30, 55, 276, 26));
    AddStatic("fileTypesText",
           QStringLiteral("* Zip Archives (.zip)\n* StuffIt Archives (.sit)\n* BinHex Encoded Files (.hqx)\n"
                          "* MacBinary Encoded Files (.macbin)"),
           Rect(30, 83, 217, 35));
    AddStatic("changeLaterText",
           QStringLiteral("You can change these settings at any time with Options in the View menu. "
                          "Changes take effect immediately."),
           Rect(30, 119, 276, 26));
    QPushButton* yes = Button(this, "yesButton", QStringLiteral("&Yes"), Rect(278, 154, 50, 14));
    QPushButton* no = Button(this, "noButton", QStringLiteral("&No"), Rect(222, 154, 50, 14));
    // Enter answers Yes; Escape reaches reject() like No, and InitInstance then switches the file
    // types off.
    yes->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
}

void CSetupDlg::showEvent(QShowEvent* event) {
    CPictureDialog::showEvent(event);
    // Comes after the base class, whose QDialog handling may place the window itself, so that this
    // move has the last word.
    CentreOnScreen(this);
}

CThankYouDlg::CThankYouDlg(QWidget* parent) : CPictureDialog(kThankYouPicture, 335, 175, parent, kNoSystemMenu) {
    setObjectName(QStringLiteral("thankYouDialog"));
    setWindowTitle(QStringLiteral("Oxtavel Thank You"));
    AddStatic("thanksText", QStringLiteral("Thank you for installing Oxtavel."), Rect(29, 55, 276, 26));
    AddStatic("readyText",
           QStringLiteral("Oxtavel is now configured and ready to use. To expand a  file, simply choose "
                          "\"Expand\" from the File menu. You can also drop files onto the Oxtavel main window "
                          "from the file manager."),
           Rect(29, 84, 276, 30));
    AddStatic("uninstallText",
           QStringLiteral("Oxtavel is self-installing, self-updating, and even self-uninstalling if you wish. "
                          "To remove Oxtavel from your computer, simply choose \"Uninstall Oxtavel\" from the "
                          "Help menu in the Oxtavel application."),
           Rect(29, 115, 276, 28));
    QPushButton* next = Button(this, "continueButton", QStringLiteral("Continue"), Rect(278, 154, 50, 14));
    next->setDefault(true);
    // Escape still rejects the dialog, but InitInstance ignores the result, so either way the
    // start goes on.
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
}

void CThankYouDlg::showEvent(QShowEvent* event) {
    CPictureDialog::showEvent(event);
    CentreOnScreen(this);
}

// Empty flags leave the choice to QDialog, which gives the box the usual dialog frame, unlike the
// two dialogs above.
CAboutBox::CAboutBox(QWidget* parent) : CPictureDialog(kAboutPicture, 277, 215, parent, Qt::WindowFlags()) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About Oxtavel"));
    AddStatic("versionLabel", QStringLiteral("Version ") + NormalisedVersion(ProgramVersionText()),
           Rect(175, 7, 95, 8), Qt::AlignRight | Qt::AlignTop);
    QPushButton* ok = Button(this, "okButton", QStringLiteral("OK"), Rect(113, 194, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Placed by QDialog itself: centred over the window that owns it.
}

int RunSetupDialog(QWidget* parent) {
    CSetupDlg dialog(parent);
    return dialog.exec();
}

int RunThankYouDialog(QWidget* parent) {
    CThankYouDlg dialog(parent);
    return dialog.exec();
}

int RunAboutBox(QWidget* parent) {
    CAboutBox dialog(parent);
    return dialog.exec();
}

QString ProgramVersionText() { return QString::fromStdString(net::ProgramVersionResourceText()); }

QString NormalisedVersion(const QString& version) {
    // The same form the update check names the server's files by.
    return QString::fromStdString(net::NormaliseVersionText(version.toStdString()));
}

}  // namespace oxt::gui
