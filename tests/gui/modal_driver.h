// Answers the modal windows that a test's code opens: each step waits for the
// next modal window, checks it if asked, and closes it its own way. Records
// the message ids of the message boxes it answered.
#pragma once

#include <gtest/gtest.h>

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
#include "gui/progress_dialogs.h"

namespace oxt::test {

// The child of `parent` named `name`, a test failure when there is none.
template <typename T>
T* Child(const QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Runs `run`, which opens a modal dialog of type D; `user` works that
// dialog once it is up and must close it. What `run` returned.
template <typename D>
int Answer(const std::function<int()>& run, const std::function<void(D&)>& user) {
    bool answered = false;
    QTimer::singleShot(0, [&] {
        // The modal one that `run` opened, not one shown before.
        D* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "the dialog is not up";
            return;
        }
        answered = true;
        user(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->done(-1);
        }
    });
    const int result = run();
    EXPECT_TRUE(answered);
    return result;
}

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
    // Message boxes are answered by these, in order, and recorded: true is
    // button 1 (Yes, Continue, Retry, Update Now), false button 2; a box
    // with no answer left gets button 2 (its only button when it has one).
    void AnswerAlerts(std::deque<bool> answers) { answers_ = std::move(answers); }

    std::vector<int> alertIds;
    std::vector<std::string> alertTexts;
    std::vector<bool> alertChoices;  // the box had a second button
    std::vector<std::string> windowTitles;  // of every modal window seen

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("oxtSeen").toBool()) return;
        // The progress windows are the program's to close.
        if (qobject_cast<gui::CProgressDlgBase*>(modal)) return;
        modal->setProperty("oxtSeen", true);
        windowTitles.push_back(modal->windowTitle().toStdString());
        if (auto* alert = qobject_cast<gui::CAlertDlg*>(modal)) {
            alertIds.push_back(alert->MessageId());
            alertTexts.push_back(alert->Text().toStdString());
            alertChoices.push_back(alert->HasSecondButton());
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
