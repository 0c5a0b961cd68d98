// The first-run dialogs and the About box: their answers, texts, places and
// the version they show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

#include "gui/first_run_dialogs.h"
#include "gui/pictures.h"
#include "tests/gui/modal_driver.h"

namespace oxt::gui {
namespace {

using test::Answer;
using test::Child;

void Press(QWidget& dialog, const char* button) {
    QPushButton* b = Child<QPushButton>(&dialog, button);
    // ASSERT_NE leaves only this function, so a missing button is reported and the click skipped,
    // while the calling test carries on.
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
}

TEST(SetupDialog, YesAcceptsAndEverythingElseRefuses) {
    struct Case {
        const char* what;
        // What the user does to the open dialog. It runs while RunSetupDialog is waiting, and
        // result is what that call must return.
        std::function<void(CSetupDlg&)> user;
        int result;
    } cases[] = {
        {"Yes", [](CSetupDlg& d) { Press(d, "yesButton"); }, QDialog::Accepted},
        {"No", [](CSetupDlg& d) { Press(d, "noButton"); }, QDialog::Rejected},
        {"Escape", [](CSetupDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
        {"Enter", [](CSetupDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Accepted},
    };
    // Each case opens a new dialog. Enter accepts because Yes is the default button, and Escape
    // uses the rejection built into QDialog.
    for (const Case& c : cases)
        EXPECT_EQ(Answer<CSetupDlg>([] { return RunSetupDialog(nullptr); }, c.user), c.result) << c.what;
}

TEST(SetupDialog, AsksWithItsTextsCentredOnTheScreenWithoutASystemMenu) {
    CSetupDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Oxtavel Setup"));
    const Qt::WindowFlags flags = dialog.windowFlags();
    // With this hint Qt adds no title bar parts by itself, so only those asked for appear. The
    // title stays, and without a close button the dialog is left through its buttons or keys.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Child<QLabel>(&dialog, "helperText")->text(),
              QStringLiteral("When you download Internet files with programs such as web browsers, a \"helper\" "
                             "program is used to expand these files. Would you like Oxtavel to be the default "
                             "helper application for the file types listed below?"));
    EXPECT_EQ(Child<QLabel>(&dialog, "fileTypesText")->text(),
              QStringLiteral("* Zip Archives (.zip)\n* StuffIt Archives (.sit)\n* BinHex Encoded Files (.hqx)\n"
                             "* MacBinary Encoded Files (.macbin)"));
    EXPECT_TRUE(Child<QLabel>(&dialog, "changeLaterText")->text().contains(QStringLiteral("Options")));
    EXPECT_EQ(Child<QPushButton>(&dialog, "yesButton")->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "noButton")->text(), QStringLiteral("&No"));
    EXPECT_TRUE(Child<QPushButton>(&dialog, "yesButton")->isDefault());
    const QPoint screenCentre = dialog.screen()->availableGeometry().center();
    // The distance is the sum of both axes, so 2 allows one pixel of rounding across and one down.
    EXPECT_LE((dialog.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

TEST(ThankYouDialog, ContinueAcceptsAndTheTextsAreThere) {
    // The answer is tested on a dialog of its own. The texts are then read from a second one that
    // is shown without waiting.
    EXPECT_EQ(Answer<CThankYouDlg>([] { return RunThankYouDialog(nullptr); },
                                   [](CThankYouDlg& d) { Press(d, "continueButton"); }),
              QDialog::Accepted);
    CThankYouDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Oxtavel Thank You"));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(Child<QLabel>(&dialog, "thanksText")->text(), QStringLiteral("Thank you for installing Oxtavel."));
    EXPECT_EQ(Child<QLabel>(&dialog, "readyText")->text(),
              QStringLiteral("Oxtavel is now configured and ready to use. To expand a  file, simply choose "
                             "\"Expand\" from the File menu. You can also drop files onto the Oxtavel main window "
                             "from the file manager."));
    EXPECT_EQ(Child<QLabel>(&dialog, "uninstallText")->text(),
              QStringLiteral("Oxtavel is self-installing, self-updating, and even self-uninstalling if you wish. "
                             "To remove Oxtavel from your computer, simply choose \"Uninstall Oxtavel\" from the "
                             "Help menu in the Oxtavel application."));
    EXPECT_TRUE(Child<QPushButton>(&dialog, "continueButton")->isDefault());
    const QPoint screenCentre = dialog.screen()->availableGeometry().center();
    EXPECT_LE((dialog.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

TEST(AboutBox, ShowsTheVersionAtTheTopRightAndIsPlacedOverItsOwner) {
    QWidget owner;
    // The owner gets a known place and is shown first, because the box is later measured against
    // the owner's frame and not against the screen.
    owner.setGeometry(60, 40, 700, 500);
    owner.show();
    CAboutBox about(&owner);
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Oxtavel"));
    QLabel* version = Child<QLabel>(&about, "versionLabel");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Version ") + NormalisedVersion(ProgramVersionText()));
    EXPECT_TRUE(version->alignment() & Qt::AlignRight);
    // Guards against a version text that is cut off at the edge of its label.
    EXPECT_GE(version->width(), version->sizeHint().width());
    // The template's 277 by 215 units: the text's box ends 7 units from the
    // right edge and starts 7 from the top; OK is centred below.
    const int w = about.width(), h = about.height();
    // The units are scaled to the real size: 277 - 7 = 270, so a box 554 pixels wide has the text
    // end at 540. The 1 is added because QRect::right() is the last pixel inside, one less than
    // the edge.
    EXPECT_NEAR(version->geometry().right() + 1, w * 270 / 277, 2);
    EXPECT_NEAR(version->geometry().top(), h * 7 / 215, 2);
    QPushButton* ok = Child<QPushButton>(&about, "okButton");
    EXPECT_NEAR(ok->geometry().center().x(), w / 2, 2);
    // For a height of 430 pixels this expects 430 * 194 / 215 = 388.
    EXPECT_NEAR(ok->geometry().top(), h * 194 / 215, 2);
    EXPECT_LE((about.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    // The first box is closed before the second opens, so that only the one being answered is on
    // the screen.
    about.close();
    EXPECT_EQ(Answer<CAboutBox>([&] { return RunAboutBox(&owner); }, [](CAboutBox& d) { Press(d, "okButton"); }),
              QDialog::Accepted);
}

TEST(AboutBox, VersionTextComesFromTheBuild) {
    const QString text = ProgramVersionText();
    EXPECT_EQ(text.split(QStringLiteral(", ")).size(), 4) << text.toStdString();
    QString dotted = text;
    dotted.remove(QLatin1Char(' ')).replace(QLatin1Char(','), QLatin1Char('.'));
    EXPECT_TRUE(dotted.startsWith(QStringLiteral(OXTAVEL_VERSION))) << text.toStdString();
}

TEST(AboutBox, VersionsAreNormalised) {
    struct Case {
        const char* resource;
        const char* shown;
    } cases[] = {
        {"1, 0, 0, 0", "1.0"},     {"1, 2, 0, 0", "1.2"},     {"1, 2, 3, 0", "1.2.3"},
        {"2, 0, 1, 4", "2.0.1.4"}, {"1, 0, 2, 0", "1.0.2"},   {"1, 0, 0, 1", "1.0.1"},
        {"1, 0, 10, 0", "1.0.10"}, {"10, 20, 0, 0", "10.20"}, {"1,0,0,0", "1.0"},
        {"1, 0, 0", "1.0.0"},      {"", ""},
    };
    // With four parts, the first two stay and a third or fourth that is zero is left out, even in
    // the middle: "1, 0, 0, 1" shows as "1.0.1". Three parts keep their zeros, the zero inside 10
    // is not touched, spaces after the commas do not matter, and an empty text stays empty.
    for (const Case& c : cases)
        EXPECT_EQ(NormalisedVersion(QString::fromLatin1(c.resource)), QString::fromLatin1(c.shown)) << c.resource;
}

TEST(PictureDialogs, TextsFitAndLieOnThePicture) {
    CSetupDlg setup;
    CThankYouDlg thanks;
    CAboutBox about;
    // The list of base pointers lets three different dialog types share one loop.
    for (CPictureDialog* dialog : std::initializer_list<CPictureDialog*>{&setup, &thanks, &about}) {
        dialog->show();
        const std::string what = dialog->objectName().toStdString();
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            EXPECT_TRUE(dialog->rect().contains(label->geometry())) << what << " " << label->objectName().toStdString();
            // Only a wrapping label has a height that depends on its width. Others would give no
            // useful number to compare with.
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << what << " " << label->objectName().toStdString() << ": its text is cut off";
            }
            // A filled background would hide the picture behind the text.
            EXPECT_FALSE(label->autoFillBackground());
        }
        // Where no control lies, the dialog shows its picture, or white
        // when there is none.
        const CJpegResource picture(dialog->Picture());
        const QImage bitmap = picture.GetBitmap();
        // The grab includes the child widgets, so the sample points lie 3 pixels below the top
        // edge, clear of the controls.
        const QImage shown = dialog->grab().toImage();
        for (const QPoint at : {QPoint(3, 3), QPoint(dialog->width() / 2, 3)}) {
            // The same coordinates are used in the picture and the dialog, so the picture must be
            // drawn unscaled from the top left corner. A point beyond a small picture is expected
            // to be white.
            const QColor expected = picture.IsValid() && bitmap.rect().contains(at) ? bitmap.pixelColor(at)
                                                                                    : QColor(Qt::white);
            // rgb() leaves out transparency, which may differ between the grabbed image and the
            // picture.
            EXPECT_EQ(shown.pixelColor(at).rgb(), expected.rgb()) << what << " at " << at.x() << "," << at.y();
        }
    }
    // The template's proportions: 335 by 175 units for the first-run dialogs.
    EXPECT_NEAR(setup.width() * 175.0 / setup.height(), 335.0, 335.0 * 0.25);
    // Equal sizes carry the proportion check above over to this dialog. That check allows a
    // quarter either way, from about 251 to 419 around 335.
    EXPECT_EQ(thanks.size(), setup.size());
}

}  // namespace
}  // namespace oxt::gui
