#include "gui/document_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QShowEvent>
#include <QTextEdit>

#include "gui/dialog_units.h"
#include "gui/rtf.h"

// The resources are compiled into a static library, whose registration
// the linker keeps only when something refers to it.
static void InitialiseGuiResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(gui);
        return true;
    }();
    (void)done;
}

namespace oxt::gui {
namespace {

// Writes every byte, going on after a short write so that the write that
// fails gives the system's reason; false with that reason.
bool WriteAll(QFileDevice& file, const QByteArray& bytes, QString& reason) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            reason = file.errorString();
            return false;
        }
        written += n;
    }
    return true;
}

}  // namespace

QByteArray DocumentBytes(int resourceId) {
    InitialiseGuiResources();
    QFile file(QStringLiteral(":/documents/%1.rtf").arg(resourceId));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

CDocumentDlg::CDocumentDlg(QWidget* parent, const QString& title, int resourceId)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("documentDialog"));
    setFont(DialogFont());
    setWindowTitle(title);
    const DialogUnits du(font());

    text_ = new QTextEdit(this);
    text_->setObjectName(QStringLiteral("documentText"));
    text_->setReadOnly(true);
    // Text can be selected and copied, and read with the keys.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setFocusPolicy(Qt::StrongFocus);
    // The keys still scroll the text; a blinking caret in a text nobody
    // can change only looks like a fault.
    text_->setCursorWidth(0);
    text_->setGeometry(du.Rect(7, 7, 322, 136));

    continueButton_ = new QPushButton(QStringLiteral("Continue"), this);
    continueButton_->setObjectName(QStringLiteral("continueButton"));
    continueButton_->setDefault(true);
    continueButton_->setGeometry(du.Rect(279, 153, 50, 14));
    saveAsButton_ = new QPushButton(QStringLiteral("Save As..."), this);
    saveAsButton_->setObjectName(QStringLiteral("saveAsButton"));
    saveAsButton_->setGeometry(du.Rect(222, 153, 50, 14));
    printButton_ = new QPushButton(QStringLiteral("Print..."), this);
    printButton_->setObjectName(QStringLiteral("printButton"));
    printButton_->setGeometry(du.Rect(166, 153, 50, 14));
    setTabOrder(text_, continueButton_);
    setTabOrder(continueButton_, saveAsButton_);
    setTabOrder(saveAsButton_, printButton_);

    connect(continueButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(saveAsButton_, &QPushButton::clicked, this, &CDocumentDlg::OnSaveAs);
    connect(printButton_, &QPushButton::clicked, this, &CDocumentDlg::OnPrint);

    // A missing document leaves the text area empty.
    ReadRtf(DocumentBytes(resourceId), *text_->document());
    text_->moveCursor(QTextCursor::Start);

    // The window opens at the template's size, which is also the smallest
    // it can be made.
    resize(du.Size(336, 174));
    setMinimumSize(size());
    lastClient_ = rect();

    CentreOnScreen();
}

void CDocumentDlg::CentreOnScreen() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void CDocumentDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once the window has its frame, the frame is what is centred.
    if (shown_) return;
    shown_ = true;
    CentreOnScreen();
}

void CDocumentDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const QRect client = rect();
    const int dx = client.width() - lastClient_.width();
    const int dy = client.height() - lastClient_.height();
    lastClient_ = client;
    if (dx == 0 && dy == 0) return;
    for (QPushButton* button : {continueButton_, saveAsButton_, printButton_})
        button->move(button->pos() + QPoint(dx, dy));
    text_->resize(text_->size() + QSize(dx, dy));
}

void CDocumentDlg::OnSaveAs() {
    QFileDialog dialog(this, QStringLiteral("Save As"));
    dialog.setObjectName(QStringLiteral("saveAsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("rtf"));
    dialog.setNameFilter(QStringLiteral("Rich Text Format (*.rtf)"));
    // The dialog asks before an existing file is replaced.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    SaveTo(dialog.selectedFiles().first());
}

bool CDocumentDlg::SaveTo(const QString& path) {
    const QByteArray bytes = WriteRtf(*text_->document());
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        // A device or pipe is written in place: there is no file of ours
        // beside it to write first, and nothing to remove afterwards.
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
        QString reason;
        if (!WriteAll(device, bytes, reason)) {
            ReportSaveFailure(path, reason);
            return false;
        }
        return true;
    }
    // A regular file is written beside its final name and takes that name
    // only when every byte is on disk, so that a failure leaves neither a
    // partial document nor a damaged earlier file.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    QString reason;
    if (!WriteAll(file, bytes, reason)) {
        file.cancelWriting();
        file.commit();  // removes what was written
        ReportSaveFailure(path, reason);
        return false;
    }
    if (!file.commit()) {
        ReportSaveFailure(path, file.errorString());
        return false;
    }
    return true;
}

void CDocumentDlg::ReportSaveFailure(const QString& path, const QString& reason) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Oxtavel"),
                    QStringLiteral("Oxtavel could not save \"%1\": %2.").arg(path, reason), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("saveFailedMessage"));
    box.exec();
}

void CDocumentDlg::OnPrint() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("printDialog"));
    if (dialog.exec() != QDialog::Accepted) return;
    text_->print(&printer);
}

int ShowDocument(QWidget* parent, const QString& title, int resourceId) {
    CDocumentDlg dialog(parent, title, resourceId);
    return dialog.exec();
}

}  // namespace oxt::gui
