// The two modeless progress windows: one for expansion jobs, driven by the
// engine's progress calls, and one for network transfers. Each has a bar and
// a Stop (or Cancel) button that only raises a flag; the job reads it with
// CheckStop, which is also what keeps every window of the program alive
// while the job holds the thread.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <cstdint>

class QLabel;
class QProgressBar;

namespace oxt::gui {

// A push button that passes the keys it receives on to its window, so that
// Escape reaches the progress window while the button has the focus.
class CProgressButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// What the two windows share: the bar, the button, the stop flag, and the
// 64-bit positions of the engine shown on the bar's 32-bit range.
class CProgressDlgBase : public QDialog {
    Q_OBJECT
public:
    // Clears the stop flag, sets the caption (when not empty), and shows the
    // window centred on the screen, at once.
    void Create(const QString& caption);

    void SetRange(std::int64_t maximum);
    void SetPos(std::int64_t position);
    void Advance(std::int64_t delta);
    std::int64_t GetPos() const { return position_; }
    std::int64_t GetRangeMax() const { return maximum_; }
    int BarValue() const;    // what the bar shows, on its own range
    int BarMaximum() const;

    // Handles the events waiting for the program once, then tells whether
    // the user asked to stop.
    bool CheckStop();
    bool StopRequested() const { return stop_; }

protected:
    CProgressDlgBase(QWidget* owner, const QString& buttonText, bool enterStops);
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;  // the cancel command: only the flag
    void closeEvent(QCloseEvent* event) override;
    void ShowPosition();

    QProgressBar* bar_ = nullptr;
    CProgressButton* button_ = nullptr;

private:
    bool stop_ = false;
    bool enterStops_;
    std::int64_t position_ = 0;
    std::int64_t maximum_ = 0;
    int shift_ = 0;  // positions are shifted right by this to fit the bar
};

class CExpandProgressDlg : public CProgressDlgBase {
    Q_OBJECT
public:
    explicit CExpandProgressDlg(QWidget* owner);
    // Control 1450 is the item's name.
    void SetItemText(const QString& text, int controlId = 1450);
    QString ItemText() const;
    // Fills the bar and keeps it in view for a second, the events handled.
    void Finish();

private:
    QLabel* item_ = nullptr;
};

class CTransferProgressDlg : public CProgressDlgBase {
    Q_OBJECT
public:
    explicit CTransferProgressDlg(QWidget* owner);
    // Control 1020 is the message.
    void SetItemText(const QString& text, int controlId = 1020);
    QString ItemText() const;

private:
    QLabel* text_ = nullptr;
};

// The web address under the expansion window's bar, from the settings.
QString ProductWebAddress();

}  // namespace oxt::gui
