// The document window: what it opens with, how it ends, how it grows, and
// its Save As... and Print... buttons; and what the two documents tell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/dialog_units.h"
#include "gui/document_dialog.h"
#include "gui/rtf.h"
#include "tests/gui/document_support.h"
#include "tests/support/file_size_limit.h"

namespace oxt::gui {
namespace {

using testing::ParagraphsOf;
using testing::TextOf;
using test::FileSizeLimit;

// Answers every modal window that opens while it exists: `answer` is given
// each one once and must close it.
class ModalAnswers {
public:
    // The timer works because a modal window runs its own event loop, and that loop fires timers.
    // The object must therefore exist before the call that opens the window, since that call does
    // not return until the window closes. The timer is a member, so the lambda's use of this ends
    // with the object.
    explicit ModalAnswers(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A window that stays open for more than one tick is skipped here, so it is answered
            // and recorded once. Ticks with no modal window leave handled_ as it was.
            if (modal == nullptr || modal == handled_) return;
            handled_ = modal;
            // The name and text are copied before answer_ runs, because closing a window may also
            // destroy it.
            seen_.push_back(modal->objectName());
            if (auto* box = qobject_cast<QMessageBox*>(modal)) texts_.push_back(box->text());
            answer_(modal);
        });
        timer_.start(5);
    }
    const std::vector<QString>& Seen() const { return seen_; }
    const std::vector<QString>& Texts() const { return texts_; }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    // The last window answered. It is compared by address and not read through, so it may outlive
    // the window.
    QWidget* handled_ = nullptr;
    std::vector<QString> seen_;
    // Holds an entry for message boxes only, so its indexes match those of seen_ only when no
    // other kind of window was answered.
    std::vector<QString> texts_;
};

// A message box is a QDialog too, so it goes through reject() and its modal loop ends. A plain
// widget has no reject() and is closed instead.
void Reject(QWidget* w) {
    if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    else w->close();
}

// Lets the window system catch up with a resize of a shown window.
void SettleSize(QWidget& w, QSize wanted) {
    // Gives up after 200 rounds if the wanted size never comes, so callers check the size
    // themselves before they rely on it.
    for (int i = 0; i < 200 && w.size() != wanted; ++i) QApplication::processEvents();
    // One more round runs even when the size matched at once, to deliver events still queued
    // behind the resize.
    QApplication::processEvents();
}

// Uses the same reader on the same bytes as the tests' baseline. The result of ReadRtf is not
// looked at, so a caller that needs to know the text is not empty must look for a phrase in it.
std::string ExpectedText(int id) {
    QTextDocument doc;
    ReadRtf(DocumentBytes(id), doc);
    return TextOf(doc);
}

QStringList Entries(const QString& folder) {
    // Hidden and System are needed to see leftovers with dot names and, under /dev, the device
    // nodes. An empty folder gives an empty list, as the dot entries are left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(DocumentWindow, OpensWithTheDocumentInTheTemplatesLayout) {
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument);
    EXPECT_EQ(dlg.windowTitle(), "Oxtavel Welcome");
    auto* text = dlg.findChild<QTextEdit*>(QStringLiteral("documentText"));
    auto* cont = dlg.findChild<QPushButton*>(QStringLiteral("continueButton"));
    auto* saveAs = dlg.findChild<QPushButton*>(QStringLiteral("saveAsButton"));
    auto* print = dlg.findChild<QPushButton*>(QStringLiteral("printButton"));
    ASSERT_TRUE(text && cont && saveAs && print);

    const std::string expected = ExpectedText(kWelcomeDocument);
    // Without this, two empty texts would compare equal on the next line and the test would pass
    // with no document at all.
    EXPECT_NE(expected.find("Welcome to Oxtavel"), std::string::npos);
    EXPECT_EQ(TextOf(*text->document()), expected);
    EXPECT_TRUE(text->isReadOnly());

    // Expected pixels are worked out from the dialog's own font, so the test does not depend on
    // which font is installed. In units, Continue ends at 279 + 50 = 329, the same right edge as
    // the text at 7 + 322, which leaves a margin of 7 in the width of 336.
    const DialogUnits du(dlg.font());
    EXPECT_EQ(dlg.size(), du.Size(336, 174));
    EXPECT_EQ(text->geometry(), du.Rect(7, 7, 322, 136));
    EXPECT_EQ(cont->geometry(), du.Rect(279, 153, 50, 14));
    EXPECT_EQ(saveAs->geometry(), du.Rect(222, 153, 50, 14));
    EXPECT_EQ(print->geometry(), du.Rect(166, 153, 50, 14));
    EXPECT_EQ(cont->text(), "Continue");
    EXPECT_EQ(saveAs->text(), "Save As...");
    EXPECT_EQ(print->text(), "Print...");
    EXPECT_TRUE(cont->isDefault());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(DocumentWindow, OpensCentredOnTheScreen) {
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
    dlg.show();
    QApplication::processEvents();
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The frame is compared, title bar included. One pixel is allowed because the centre of an
    // even width or height has to be rounded.
    EXPECT_LE(std::abs(dlg.frameGeometry().center().x() - centre.x()), 1);
    EXPECT_LE(std::abs(dlg.frameGeometry().center().y() - centre.y()), 1);
}

TEST(DocumentWindow, MissingDocumentLeavesTheTextEmpty) {
    // Establishes that 999 names no document. The window must still open for such an id, only
    // without text.
    EXPECT_TRUE(DocumentBytes(999).isEmpty());
    CDocumentDlg dlg(nullptr, QStringLiteral("None"), 999);
    EXPECT_TRUE(dlg.TextArea()->document()->isEmpty());
}

// One way for the user to end the window: act runs while ShowDocument is waiting, and result is
// what ShowDocument must then return.
struct Ending {
    const char* name;
    std::function<void(QWidget*)> act;
    int result;
};

// Found by GoogleTest through the namespace of Ending, so a failing case is shown by its name.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class DocumentWindowEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(DocumentWindowEnding, GivesItsResult) {
    std::vector<QString> titles;
    ModalAnswers answers([&](QWidget* w) {
        titles.push_back(w->windowTitle());
        // A window other than the document's is still rejected, so an unexpected one fails the
        // title check below instead of leaving the test waiting.
        if (w->objectName() == "documentDialog")
            GetParam().act(w);
        else
            Reject(w);
    });
    // Blocks until the answer above has closed the window, which is why the answers object is made
    // first.
    EXPECT_EQ(ShowDocument(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument), GetParam().result);
    EXPECT_EQ(titles, std::vector<QString>{QStringLiteral("Oxtavel Welcome")});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DocumentWindowEnding,
    ::testing::Values(
        Ending{"Continue",
               [](QWidget* w) {
                   QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("continueButton")), Qt::LeftButton);
               },
               QDialog::Accepted},
        Ending{"ReturnPressesContinue",
               [](QWidget* w) {
                   // The key goes to the text area and not to the dialog: Return has to get past
                   // the read-only text and reach the default button.
                   QTest::keyClick(w->findChild<QTextEdit*>(QStringLiteral("documentText")), Qt::Key_Return);
               },
               QDialog::Accepted},
        Ending{"Escape",
               [](QWidget* w) {
                   // Escape is sent the same way, so the text area must not swallow it before the
                   // dialog can reject.
                   QTest::keyClick(w->findChild<QTextEdit*>(QStringLiteral("documentText")), Qt::Key_Escape);
               },
               QDialog::Rejected},
        Ending{"CloseBox", [](QWidget* w) { w->close(); }, QDialog::Rejected}),
    [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

TEST(DocumentWindow, KeysScrollTheText) {
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
    dlg.show();
    QApplication::processEvents();
    QScrollBar* bar = dlg.TextArea()->verticalScrollBar();
    // If the whole document fitted in the view, none of the scrolling below would prove anything.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);  // it opens at the top
    QTest::keyClick(dlg.TextArea(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(dlg.TextArea(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(dlg.TextArea()->textCursor().atEnd());
    // Being within half a page of the end is enough, since the view need not scroll to the very
    // maximum to show the cursor. With a maximum of 1000 and a page of 300, the value must be
    // above 850.
    EXPECT_GT(bar->value(), bar->maximum() - bar->pageStep() / 2);  // the last line is in view
    EXPECT_TRUE(dlg.isVisible());
}

TEST(DocumentWindow, GrowsButNeverBelowItsOpeningSize) {
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
    dlg.show();
    QApplication::processEvents();
    const QSize initial = dlg.size();
    auto* text = dlg.TextArea();
    const std::vector<QPushButton*> buttons = {
        dlg.findChild<QPushButton*>(QStringLiteral("continueButton")),
        dlg.findChild<QPushButton*>(QStringLiteral("saveAsButton")),
        dlg.findChild<QPushButton*>(QStringLiteral("printButton"))};
    const QRect textAt = text->geometry();
    std::vector<QRect> buttonsAt;
    for (QPushButton* b : buttons) buttonsAt.push_back(b->geometry());

    // Growth goes to the text, whose top left corner stays put, while the buttons shift and keep
    // their size. Everything is measured from the opening layout and not from the previous step,
    // so errors that add up over several resizes would show.
    auto expectMovedBy = [&](int dx, int dy) {
        EXPECT_EQ(text->geometry(), QRect(textAt.topLeft(), textAt.size() + QSize(dx, dy)));
        for (std::size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(buttons[i]->geometry(), buttonsAt[i].translated(dx, dy)) << buttons[i]->objectName().toStdString();
    };

    dlg.resize(initial + QSize(100, 50));
    SettleSize(dlg, initial + QSize(100, 50));
    // Stops here if the window system did not grant the size, because the positions checked next
    // would then mean nothing.
    ASSERT_EQ(dlg.size(), initial + QSize(100, 50));
    expectMovedBy(100, 50);

    // Shrinking again moves everything back.
    dlg.resize(initial + QSize(30, 20));
    SettleSize(dlg, initial + QSize(30, 20));
    ASSERT_EQ(dlg.size(), initial + QSize(30, 20));
    expectMovedBy(30, 20);

    // Below the opening size it will not go.
    EXPECT_EQ(dlg.minimumSize(), initial);
    dlg.resize(initial - QSize(60, 40));
    // Waits for the opening size and not the one asked for, since the minimum size holds the
    // resize back.
    SettleSize(dlg, initial);
    EXPECT_EQ(dlg.size(), initial);
    expectMovedBy(0, 0);
}

TEST(DocumentWindow, SaveToWritesTheDocumentAsRtf) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("saved.rtf"));
    {
        // Puts a file in the way, so the save has to replace one. The inner block closes it, and
        // so writes it out, before SaveTo runs.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier file, longer than nothing");
    }
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
    // Should the save fail and show a message, this closes it, so the test fails instead of
    // hanging.
    ModalAnswers answers(Reject);
    ASSERT_TRUE(dlg.SaveTo(path));
    EXPECT_TRUE(answers.Seen().empty());
    // The single entry shows that no temporary file stays beside the saved one.
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("saved.rtf")});

    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QTextDocument back;
    ASSERT_TRUE(ReadRtf(saved.readAll(), back));
    EXPECT_EQ(TextOf(back), TextOf(*dlg.TextArea()->document()));
    // Goes beyond the text: alignment, margins, tab stops and character formats must survive
    // writing and reading back.
    EXPECT_EQ(ParagraphsOf(back), ParagraphsOf(*dlg.TextArea()->document()));
}

TEST(DocumentWindow, SaveAsAsksForAnRtfFileAndSavesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument);
    dlg.show();
    QString suffix;
    QStringList filters;
    bool saving = false;
    ModalAnswers answers([&](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        // Closes a window of another kind without touching the captured values, which then fail
        // the checks after the click.
        if (chooser == nullptr) return Reject(w);
        suffix = chooser->defaultSuffix();
        filters = chooser->nameFilters();
        saving = chooser->acceptMode() == QFileDialog::AcceptSave;
        // The name is given without a suffix on purpose, so that the chooser has to add it.
        chooser->selectFile(dir.filePath(QStringLiteral("welcome")));
        // QFileDialog::accept() is protected, while the same function is public in QDialog. The
        // call is virtual, so the chooser's own version still runs, with its checks and its
        // default suffix.
        static_cast<QDialog*>(chooser)->accept();  // as its Save button does
    });
    // The click comes back only after the chooser has closed, so the values captured above are
    // ready for the checks.
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("saveAsButton")), Qt::LeftButton);
    EXPECT_EQ(answers.Seen(), std::vector<QString>{QStringLiteral("saveAsDialog")});
    EXPECT_EQ(suffix, "rtf");
    EXPECT_EQ(filters, QStringList{QStringLiteral("Rich Text Format (*.rtf)")});
    EXPECT_TRUE(saving);

    // The default suffix completes the name.
    QFile saved(dir.filePath(QStringLiteral("welcome.rtf")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QTextDocument back;
    ASSERT_TRUE(ReadRtf(saved.readAll(), back));
    EXPECT_EQ(TextOf(back), ExpectedText(kWelcomeDocument));
}

TEST(DocumentWindow, AFileThatCannotBeCreatedIsPassedOverSilently) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument);
    ModalAnswers answers(Reject);
    // Here the parent folder is missing. Like the folder given as a file below, it fails before
    // any writing starts, and that gives false with no message, unlike a failed write.
    EXPECT_FALSE(dlg.SaveTo(dir.filePath(QStringLiteral("no such folder/welcome.rtf"))));
    EXPECT_FALSE(dlg.SaveTo(dir.path()));  // a folder
    EXPECT_TRUE(answers.Seen().empty());
    // Also shows that the missing folder was not created on the way.
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

TEST(DocumentWindow, AFullDeviceIsReportedAndNothingLeft) {
    // This device can be opened for writing, but writes to it fail with ENOSPC, so it stands in
    // for a full disk.
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    const QStringList before = Entries(QStringLiteral("/dev"));
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
    ModalAnswers answers([](QWidget* w) { Reject(w); });
    EXPECT_FALSE(dlg.SaveTo(QStringLiteral("/dev/full")));
    ASSERT_EQ(answers.Seen(), std::vector<QString>{QStringLiteral("saveFailedMessage")});
    const QString message = answers.Texts().at(0);
    EXPECT_TRUE(message.contains(QStringLiteral("\"/dev/full\""))) << message.toStdString();
    // strerror gives text in the encoding of the locale, hence fromLocal8Bit.
    EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << message.toStdString();
    // The same names as before mean that no temporary file was left beside the device.
    EXPECT_EQ(Entries(QStringLiteral("/dev")), before);
}

TEST(DocumentWindow, AFailedWriteKeepsTheEarlierFileAndLeavesNoPartOfTheNewOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("doc.rtf"));
    const QByteArray earlier = "the earlier file";
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(earlier);
    }
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
    ModalAnswers answers(Reject);
    // Starts as true, so the check below can hold only if SaveTo itself returned false.
    bool saved = true;
    {
        // The limit lives in this block only, so it is gone before the file is read back. The
        // block also ends before the checks, which need the answers but not the limit.
        FileSizeLimit limit(1024);  // the document is several times larger
        ASSERT_TRUE(limit.ok());
        saved = dlg.SaveTo(path);
    }
    EXPECT_FALSE(saved);
    ASSERT_EQ(answers.Seen(), std::vector<QString>{QStringLiteral("saveFailedMessage")});
    EXPECT_TRUE(answers.Texts().at(0).contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << answers.Texts().at(0).toStdString();
    EXPECT_TRUE(answers.Texts().at(0).contains(path));
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("doc.rtf")});
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), earlier);
}

TEST(DocumentWindow, PrintAsksThePrintDialog) {
    CDocumentDlg dlg(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument);
    dlg.show();
    bool isPrintDialog = false;
    ModalAnswers answers([&](QWidget* w) {
        // The kind is noted before the rejection, while the window surely still exists.
        isPrintDialog = qobject_cast<QPrintDialog*>(w) != nullptr;
        Reject(w);
    });
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("printButton")), Qt::LeftButton);
    EXPECT_EQ(answers.Seen(), std::vector<QString>{QStringLiteral("printDialog")});
    EXPECT_TRUE(isPrintDialog);
    // Cancelling the print dialog must not close the document window with it.
    EXPECT_TRUE(dlg.isVisible());
}

// What each document must tell the user, in the program's own words.
struct Mention {
    // The id handed to ExpectedText; phrase must occur in that document's text.
    int document;
    const char* phrase;
};

void PrintTo(const Mention& m, std::ostream* os) { *os << m.document << ": " << m.phrase; }

class DocumentMentions : public ::testing::TestWithParam<Mention> {};

TEST_P(DocumentMentions, Phrase) {
    // The search is exact: it heeds case, and a phrase must lie within one paragraph because
    // TextOf puts a line break between paragraphs. A no-break space in the document does not match
    // an ordinary space in the phrase.
    EXPECT_NE(ExpectedText(GetParam().document).find(GetParam().phrase), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentMentions,
    ::testing::Values(
        Mention{kWelcomeDocument, "Welcome to Oxtavel"}, Mention{kWelcomeDocument, ".zip"},
        Mention{kWelcomeDocument, ".sit"}, Mention{kWelcomeDocument, ".sea"}, Mention{kWelcomeDocument, ".hqx"},
        Mention{kWelcomeDocument, ".macbin"}, Mention{kWelcomeDocument, ".gz"}, Mention{kWelcomeDocument, ".mim"},
        Mention{kWelcomeDocument, "another program installed on this computer"},
        Mention{kWelcomeDocument, "Drop files on the Oxtavel window"}, Mention{kWelcomeDocument, "File > Expand..."},
        Mention{kWelcomeDocument, "File Types"}, Mention{kWelcomeDocument, "Continue"},
        Mention{kDocumentationDocument, "Oxtavel Documentation"},
        Mention{kDocumentationDocument, "Dropping files on the window"},
        Mention{kDocumentationDocument, "Expand with Oxtavel"},
        Mention{kDocumentationDocument, "File > Expand..."}, Mention{kDocumentationDocument, "File > Exit"},
        Mention{kDocumentationDocument, "View > Toolbar"}, Mention{kDocumentationDocument, "View > Status Bar"},
        Mention{kDocumentationDocument, "View > Options..."}, Mention{kDocumentationDocument, "Options: File Types"},
        Mention{kDocumentationDocument, "Options: Expand"}, Mention{kDocumentationDocument, "Options: Macintosh"},
        Mention{kDocumentationDocument, "Help > What's New..."}, Mention{kDocumentationDocument, "not yet available"},
        Mention{kDocumentationDocument, "Help > Read Me..."}, Mention{kDocumentationDocument, "Help > Help..."},
        Mention{kDocumentationDocument, "Help > Check For Update..."},
        Mention{kDocumentationDocument, "Help > Uninstall Oxtavel..."},
        Mention{kDocumentationDocument, "Help > About Oxtavel..."},
        Mention{kDocumentationDocument, "Where expanded files go"},
        Mention{kDocumentationDocument, "Text conversion"}, Mention{kDocumentationDocument, "MacBinary output"},
        Mention{kDocumentationDocument, "Damaged files"}));

TEST(DocumentWords, NameThisDesktopsPlaces) {
    for (const int id : {kWelcomeDocument, kDocumentationDocument}) {
        const std::string text = ExpectedText(id);
        // Since the search heeds case, "registry" is listed in both spellings, while "Windows"
        // with a capital leaves phrases such as "the Oxtavel window" allowed.
        for (const char* word : {"Windows", "Explorer", "Registry", "registry"})
            EXPECT_EQ(text.find(word), std::string::npos) << id << ": " << word;
    }
}

}  // namespace
}  // namespace oxt::gui
