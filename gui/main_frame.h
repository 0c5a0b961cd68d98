// The main window: the picture that invites files to be dropped, the menu,
// the toolbar and the status bar; drops and File > Expand hand files to the
// application object.
#pragma once

#include <QFrame>
#include <QMainWindow>
#include <QSize>
#include <QStringList>

class QAction;
class QToolBar;

namespace oxt::gui {

// The client window: draws the main picture centred on the window colour and
// takes the files dropped on it.
class CDropWnd : public QFrame {
    Q_OBJECT
public:
    explicit CDropWnd(QWidget* parent);
    QSize PictureSize() const { return picture_; }
    // Where the picture is drawn: centred in the client area.
    QRect PictureRect() const;

signals:
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize picture_;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame();

    // The outer size at which the client window is exactly the picture's.
    QSize ComputeFitSize() const;
    CDropWnd* Client() const { return client_; }
    QToolBar* ToolBar() const { return toolBar_; }
    QAction* Action(const char* name) const;

    void ToggleToolbar();
    void ToggleStatusBar();
    // Sizes the frame to the picture and centres it on the screen.
    void FitAndCentre();

    // The Expand and Options commands of the client window.
    void OnExpand();
    void OnOptions();
    // Expands the dropped files one after another, in the drop's order.
    void ExpandDropped(const QStringList& paths);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void BuildMenusAndBars();
    // Resizes the frame by what a bar's toggle changed, so the client keeps
    // its size.
    void KeepClientSize(const QSize& before);

    CDropWnd* client_ = nullptr;
    QToolBar* toolBar_ = nullptr;
};

// The main window's placement in the settings' Window section.
void SaveWindowPlacement(CMainFrame& frame);
void RestoreWindowPlacement(CMainFrame& frame);

}  // namespace oxt::gui
