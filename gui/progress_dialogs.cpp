/*
 * Shows the progress of a long job in modeless windows and records the user's wish to stop it. A
 * job calls Create, then SetRange, then SetPos or Advance as it goes, with CheckStop in between to
 * let clicks and keys arrive. The button, Escape, a close request and, in the transfer window,
 * Enter all set one stop flag, which Create clears. None of them closes the window, so the job can
 * finish its current step and end in its own order.
 */
#include "gui/progress_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "app/keys.h"
#include "gui/dialog_units.h"
#include "platform/registry.h"

namespace oxt::gui {

namespace {
// The bar's range is an int: positions are shifted right until the total
// fits, so a file of any size fills the bar exactly at its end.
constexpr std::int64_t kBarLimit = std::int64_t(1) << 30;

constexpr char kShellSection[] = "Shell";
constexpr char kWebAddressValue[] = "WebAddress";
constexpr char kDefaultWebAddress[] = "www.halvenrook.example";
}  // namespace

// The default address comes back when the key cannot be opened, the value cannot be read or the
// value is empty, so the label in the expansion window has text in each case.
QString ProductWebAddress() {
    reg::Key key;
    std::string value;
    const std::string path = std::string(app::kProductKey) + "\\" + kShellSection;
    if (reg::OpenKey(reg::kCurrentUser, path, key) == reg::kSuccess &&
        reg::QueryString(key, kWebAddressValue, value, app::kValueBuffer) == reg::kSuccess &&
        !value.empty())
        return QString::fromStdString(value);
    return QString::fromLatin1(kDefaultWebAddress);
}

void CProgressButton::keyPressEvent(QKeyEvent* event) {
    // Every key goes to the window, which decides what stops the job.
    if (QWidget* window = this->window(); window && window != this) {
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
        QApplication::sendEvent(window, &copy);
        // A key event left ignored would be offered to the parent next, and the window would
        // handle the same key twice. The button's own handling is skipped on this path, so Space
        // does not press it either.
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

CProgressDlgBase::CProgressDlgBase(QWidget* owner, const QString& buttonText, bool enterStops)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      enterStops_(enterStops) {
    setModal(false);
    setFont(DialogFont());
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    // A range of 0 to 0 makes QProgressBar show a busy animation, which stands until SetRange
    // supplies a total above zero.
    bar_->setRange(0, 0);
    button_ = new CProgressButton(buttonText, this);
    button_->setObjectName(QStringLiteral("stopButton"));
    // Push buttons in a QDialog are auto-default, which lets Enter click them. With that off,
    // keyPressEvent alone decides what Enter does.
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, [this] { stop_ = true; });
}

void CProgressDlgBase::Create(const QString& caption) {
    // Clearing the flag here lets one window serve several jobs: a stop asked for in the last job
    // does not end the next.
    stop_ = false;
    if (!caption.isEmpty()) setWindowTitle(caption);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // rect() starts at (0, 0), so its centre is half the window's size. A 400 by 100 window in
        // a 1920 by 1040 area at the origin goes to (959 - 199, 519 - 49) = (760, 470). The
        // derived constructors fix the size, so it is known before the window is shown.
        move(area.center() - rect().center());
    }
    show();
    raise();
    button_->setFocus();
}

// Starts the position again at 0 and finds the smallest shift that brings the total under
// kBarLimit. A total of 5 * 2^30 bytes needs a shift of 3 and gives a bar maximum of 671088640. A
// negative total counts as 0, which leaves the bar in its busy state.
void CProgressDlgBase::SetRange(std::int64_t maximum) {
    position_ = 0;
    maximum_ = std::max<std::int64_t>(maximum, 0);
    shift_ = 0;
    while ((maximum_ >> shift_) >= kBarLimit) ++shift_;
    bar_->setRange(0, int(maximum_ >> shift_));
    ShowPosition();
}

void CProgressDlgBase::SetPos(std::int64_t position) {
    position_ = position;
    ShowPosition();
}

void CProgressDlgBase::Advance(std::int64_t delta) {
    position_ += delta;
    ShowPosition();
}

// Clamping comes before the shift and needs maximum_ to be at least 0, which SetRange ensures.
// Position and total are shifted alike, so the last position lands exactly on the bar's maximum:
// with a shift of 3, 4 * 2^30 of 5 * 2^30 shows as 536870912 of 671088640.
void CProgressDlgBase::ShowPosition() {
    // Beyond the end the stored position goes on, the bar shows full.
    const std::int64_t shown = std::clamp<std::int64_t>(position_, 0, maximum_) >> shift_;
    bar_->setValue(int(shown));
}

int CProgressDlgBase::BarValue() const { return bar_->value(); }
int CProgressDlgBase::BarMaximum() const { return bar_->maximum(); }

bool CProgressDlgBase::CheckStop() {
    // Handlers of any window can run inside this call, so a job must have its own data in order
    // before it calls CheckStop.
    QApplication::processEvents(QEventLoop::AllEvents);
    return stop_;
}

void CProgressDlgBase::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (event->key() == Qt::Key_Escape || (enter && enterStops_)) {
        stop_ = true;
        event->accept();
        return;
    }
    // Enter must never close the window, nor press its button.
    if (enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The focus change is queued with a zero timer, so it runs after the current event has been
// handled. The button is the timer's context object, so Qt drops the call if the button is
// destroyed first.
void CProgressDlgBase::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Deactivated: once it is active again, the focus is back on the button
    // so that Escape keeps working.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        QTimer::singleShot(0, button_, [b = button_] { b->setFocus(Qt::ActiveWindowFocusReason); });
}

// QDialog's own version would hide the window while the job still runs.
void CProgressDlgBase::reject() { stop_ = true; }

void CProgressDlgBase::closeEvent(QCloseEvent* event) {
    // The window goes only when its owner ends the job.
    stop_ = true;
    event->ignore();
}

CExpandProgressDlg::CExpandProgressDlg(QWidget* owner)
    : CProgressDlgBase(owner, QStringLiteral("Stop"), false) {
    setObjectName(QStringLiteral("expandProgress"));
    const DialogUnits du(font());
    setFixedSize(du.Size(252, 54));
    auto* label = new QLabel(QStringLiteral("Expanding:"), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(du.Rect(7, 5, 36, 8).adjusted(0, -1, 0, 1));
    item_ = new QLabel(this);
    item_->setObjectName(QStringLiteral("itemText"));
    item_->setGeometry(du.Rect(49, 5, 196, 8).adjusted(0, -1, 0, 1));
    bar_->setGeometry(du.Rect(7, 18, 180, 14));
    button_->setGeometry(du.Rect(196, 18, 44, 14));
    auto* product = new QLabel(QStringLiteral("Oxtavel opens what you download."), this);
    product->setObjectName(QStringLiteral("productLine"));
    product->setGeometry(du.Rect(8, 39, 150, 8).adjusted(0, -1, 0, 1));
    auto* web = new QLabel(ProductWebAddress(), this);
    web->setObjectName(QStringLiteral("webAddress"));
    web->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    web->setGeometry(du.Rect(162, 39, 83, 8).adjusted(0, -1, 0, 1));
    // The two lines under the bar are quieter than the job's own.
    for (QLabel* quiet : {product, web}) {
        // Two parts text colour to one part background: black (0) on white (255) gives (0 * 2 +
        // 255) / 3 = 85, a dark grey. Mixing palette colours keeps the effect under dark themes as
        // well.
        QPalette p = quiet->palette();
        const QColor ink = p.color(QPalette::WindowText), paper = p.color(QPalette::Window);
        p.setColor(QPalette::WindowText, QColor((ink.red() * 2 + paper.red()) / 3,
                                                (ink.green() * 2 + paper.green()) / 3,
                                                (ink.blue() * 2 + paper.blue()) / 3));
        quiet->setPalette(p);
    }
}

void CExpandProgressDlg::SetItemText(const QString& text, int controlId) {
    if (controlId != 1450) return;
    // A long name is cut in its middle, where it is least needed.
    item_->setText(item_->fontMetrics().elidedText(text, Qt::ElideMiddle, item_->width()));
    // The label holds only the shortened name, so the tooltip keeps the full one, and ItemText
    // reads it from there.
    item_->setToolTip(text);
}

QString CExpandProgressDlg::ItemText() const { return item_->toolTip(); }

// Sleeping alone would freeze the windows, so each pass handles events first and then rests 20 ms
// to spare the processor. A stop request ends the wait early, and one made before the call skips
// it.
void CExpandProgressDlg::Finish() {
    SetPos(GetRangeMax());
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 1000 && !StopRequested()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

CTransferProgressDlg::CTransferProgressDlg(QWidget* owner)
    : CProgressDlgBase(owner, QStringLiteral("Cancel"), true) {
    setObjectName(QStringLiteral("transferProgress"));
    const DialogUnits du(font());
    setFixedSize(du.Size(256, 76));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(du.Size(20, 20)));
    icon->setGeometry(du.Rect(7, 7, 20, 20));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("transferText"));
    text_->setWordWrap(true);
    text_->setGeometry(du.Rect(40, 10, 209, 19));
    bar_->setGeometry(du.Rect(7, 33, 240, 14));
    button_->setGeometry(du.Rect(199, 55, 50, 14));
}

// Text for another control id is ignored. The message wraps in its box instead of being cut, so
// ItemText can read it back from the label itself.
void CTransferProgressDlg::SetItemText(const QString& text, int controlId) {
    if (controlId == 1020) text_->setText(text);
}

QString CTransferProgressDlg::ItemText() const { return text_->text(); }

}  // namespace oxt::gui
