// The dialogs of the first start (Setup, Thank You) and the About box, each
// drawn over its picture.
#pragma once

#include <QDialog>

class QPaintEvent;
class QShowEvent;

namespace oxt::gui {

// A dialog whose background is one of the program's pictures, drawn at its
// top-left corner over white; its static texts lie on the picture.
class CPictureDialog : public QDialog {
    Q_OBJECT
public:
    // The template is `width` by `height` dialog units.
    CPictureDialog(int picture, int width, int height, QWidget* parent, Qt::WindowFlags flags);
    int Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A template rectangle in pixels. The template was drawn around its
    // picture, so across, a unit is the picture's width over the template's
    // when there is a picture; down, and without one, the dialog font's.
    QRect Rect(int x, int y, int width, int height) const;
    // A static text on the picture; it is made taller if its text needs more
    // lines in the desktop's font than the template gives it.
    void AddStatic(const char* name, const QString& text, const QRect& rect,
                   Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);

private:
    int picture_;
    int baseX_;  // pixels of four horizontal units
    int baseY_;  // pixels of eight vertical units
};

// "Oxtavel Setup": asks whether the program may claim the file types.
class CSetupDlg : public CPictureDialog {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

// "Oxtavel Thank You": says how to use the program after the first start.
class CThankYouDlg : public CPictureDialog {
    Q_OBJECT
public:
    explicit CThankYouDlg(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

// "About Oxtavel": the picture, the version and OK; placed over its parent.
class CAboutBox : public CPictureDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);
};

// "Oxtavel Setup": Accepted for Yes, Rejected for No or Escape.
int RunSetupDialog(QWidget* parent);
// "Oxtavel Thank You": Accepted.
int RunThankYouDialog(QWidget* parent);
// "About Oxtavel", centred over `parent`.
int RunAboutBox(QWidget* parent);

// The program's version in the form of a version resource, four numbers
// such as "1, 0, 0, 0", from the version the program was built as.
QString ProgramVersionText();

// The version as the About box shows it: "1, 0, 0, 0" gives "1.0".
QString NormalisedVersion(const QString& version);

}  // namespace oxt::gui
