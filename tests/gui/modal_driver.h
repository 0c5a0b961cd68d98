// Answers the modal windows that a test's code opens: each step waits for the
// next modal window, checks it if asked, and closes it its own way. Records
// the message ids of the message boxes it answered.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/alert_dialog.h"

namespace oxt::test {

class ModalDriver {
public:
    // What to do with the next modal window; it gets the window.
    using Step = std::function<void(QWidget*)>;

    ModalDriver() {
        timer_.setInterval(15);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~ModalDriver() { timer_.stop(); }

    void Then(Step step) { steps_.push_back(std::move(step)); }
    // Message boxes are answered by these, in order, and recorded; a box
    // with no answer left is answered No (or OK).
    void AnswerAlerts(std::deque<bool> answers) { answers_ = std::move(answers); }

    std::vector<int> alertIds;
    std::vector<std::string> alertTexts;
    std::vector<std::string> windowTitles;  // of every modal window seen

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("oxtSeen").toBool()) return;
        modal->setProperty("oxtSeen", true);
        windowTitles.push_back(modal->windowTitle().toStdString());
        if (auto* alert = qobject_cast<gui::CAlertDlg*>(modal)) {
            alertIds.push_back(alert->MessageId());
            alertTexts.push_back(alert->Text().toStdString());
            const bool yes = !answers_.empty() && answers_.front();
            if (!answers_.empty()) answers_.pop_front();
            QTimer::singleShot(0, alert, [alert, yes] { yes ? alert->accept() : alert->reject(); });
            return;
        }
        if (steps_.empty()) return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        QTimer::singleShot(0, modal, [step, modal] { step(modal); });
    }

    QTimer timer_;
    std::deque<Step> steps_;
    std::deque<bool> answers_;
};

}  // namespace oxt::test
