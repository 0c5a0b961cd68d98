/*
 * Builds the main window and turns drops, menu commands and toolbar clicks into calls on the
 * application object that TheApp returns. CDropWnd gathers the local paths of a drop and emits
 * filesDropped; CMainFrame then queues ExpandDropped, which passes them one by one to ExpandFile,
 * the same call OnExpand makes for a chosen file. The menus and the toolbar share one set of
 * actions, found again by object name, and each bar's check mark has to follow the bar.
 * SaveWindowPlacement runs when the frame closes, and RestoreWindowPlacement reads that record
 * back and shows the frame.
 */
#include "gui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "app/settings.h"
#include "gui/expand_app.h"
#include "gui/folder_browser.h"
#include "gui/options_sheet.h"
#include "gui/pictures.h"

namespace oxt::gui {

namespace {
// The placement record's size, as the Window section has always stored it.
constexpr std::int32_t kPlacementLength = 44;
// Values of the stored showCmd. SaveWindowPlacement can write any of the three, but
// RestoreWindowPlacement acts on the maximized one alone, so a frame closed while minimized comes
// back at its normal size.
constexpr std::int32_t kShowNormal = 1;
constexpr std::int32_t kShowMinimized = 2;
constexpr std::int32_t kShowMaximized = 3;

// The toolbar's button images, 16 by 15 pixels each, side by side.
QIcon ToolbarImage(int index) {
    // Loaded on the first call rather than at program start, because a QPixmap needs the
    // QApplication to exist. Index 3, for example, cuts out the 16 pixels from x = 48.
    static const QPixmap strip(QStringLiteral(":/toolbar.png"));
    if (strip.isNull()) return {};
    return QIcon(strip.copy(index * 16, 0, 16, 15));
}
}  // namespace

CDropWnd::CDropWnd(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("dropWindow"));
    setAcceptDrops(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::ArrowCursor);
    // Decoded once, for its size; every paint decodes it again.
    const CJpegResource picture(kMainPicture);
    picture_ = QSize(picture.Width(), picture.Height());
    // The margins include the border set by setFrameStyle above; read any earlier they would leave
    // it out. With margins of 2 pixels, a 500 by 280 picture gives a minimum of 504 by 284.
    const QMargins m = contentsMargins();
    setMinimumSize(picture_.grownBy(m));
}

// Worked out from the current contents rectangle on every call, so paintEvent finds the new centre
// after a resize without any stored position to keep up to date.
QRect CDropWnd::PictureRect() const {
    QRect r(QPoint(0, 0), picture_);
    r.moveCenter(contentsRect().center());
    return r;
}

void CDropWnd::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only where the drag was accepted. Any URL is enough here; dropEvent sorts
    // out which ones name local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDropWnd::dropEvent(QDropEvent* event) {
    // Keeps the drop's order. A web address and one file yield that one path; a drop without local
    // files emits nothing, so the slot never gets an empty list.
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    if (!paths.isEmpty()) emit filesDropped(paths);
}

void CDropWnd::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (picture_.isEmpty()) return;
    QPainter painter(this);
    DrawResourceImage(painter, kMainPicture, PictureRect().topLeft());
}

CMainFrame::CMainFrame() {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(QStringLiteral("Oxtavel"));
    client_ = new CDropWnd(this);
    setCentralWidget(client_);
    BuildMenusAndBars();
    // The inner lambda copies paths, because the signal's reference may be gone by the time the
    // timer fires. Passing this as the timer's context cancels the call if the frame is destroyed
    // first.
    connect(client_, &CDropWnd::filesDropped, this, [this](const QStringList& paths) {
        // The drop ends first; the jobs run after it, one by one.
        QTimer::singleShot(0, this, [this, paths] { ExpandDropped(paths); });
    });
}

// Finds an action by the object name BuildMenusAndBars gave it, or returns null for an unknown
// name. The callers in this file use the result unchecked, so a name changed there must change in
// them too.
QAction* CMainFrame::Action(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

void CMainFrame::BuildMenusAndBars() {
    // The frame is the parent of each action, which lets Action find it and frees it with the
    // frame.
    auto make = [this](const char* name, const QString& text, const QString& prompt,
                       const QString& tip) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setStatusTip(prompt);
        a->setToolTip(tip);
        return a;
    };
    QAction* expand = make("expandAction", QStringLiteral("&Expand..."),
                           QStringLiteral("Select an archive file to expand"), QStringLiteral("Expand"));
    expand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    expand->setIcon(ToolbarImage(0));
    QAction* exit = make("exitAction", QStringLiteral("E&xit"),
                         QStringLiteral("Quit the application; prompts to save documents"),
                         QStringLiteral("Exit"));
    exit->setIcon(ToolbarImage(3));
    QAction* toolbar = make("toolbarAction", QStringLiteral("&Toolbar"),
                            QStringLiteral("Show or hide the toolbar"), QStringLiteral("Toggle ToolBar"));
    QAction* status = make("statusBarAction", QStringLiteral("&Status Bar"),
                           QStringLiteral("Show or hide the status bar"),
                           QStringLiteral("Toggle StatusBar"));
    toolbar->setCheckable(true);
    status->setCheckable(true);
    QAction* options = make("optionsAction", QStringLiteral("&Options..."),
                            QStringLiteral("Display option dialog"), QStringLiteral("Options"));
    options->setIcon(ToolbarImage(1));
    QAction* whatsNew = make("whatsNewAction", QStringLiteral("&What's New..."),
                             QStringLiteral("What's New"), QStringLiteral("What's New"));
    whatsNew->setEnabled(false);
    QAction* readMe = make("readMeAction", QStringLiteral("&Read Me..."),
                           QStringLiteral("Display Read Me"), QStringLiteral("Read Me"));
    QAction* help = make("helpAction", QStringLiteral("&Help..."), QStringLiteral("Display Help"),
                         QStringLiteral("Help"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setIcon(ToolbarImage(2));
    QAction* update = make("checkUpdateAction", QStringLiteral("&Check For Update..."),
                           QStringLiteral("Check online for newer version"),
                           QStringLiteral("Check For Update"));
    QAction* uninstall = make("uninstallAction", QStringLiteral("&Uninstall Oxtavel..."),
                              QStringLiteral("Uninstall Oxtavel"), QStringLiteral("Uninstall Oxtavel"));
    QAction* about = make("aboutAction", QStringLiteral("&About Oxtavel..."),
                          QStringLiteral("Display program information, version number and copyright"),
                          QStringLiteral("About"));

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(expand);
    file->addSeparator();
    file->addAction(exit);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(toolbar);
    view->addAction(status);
    view->addSeparator();
    view->addAction(options);
    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu->addAction(whatsNew);
    helpMenu->addAction(readMe);
    helpMenu->addAction(help);
    helpMenu->addSeparator();
    helpMenu->addAction(update);
    helpMenu->addAction(uninstall);
    helpMenu->addSeparator();
    helpMenu->addAction(about);

    toolBar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("toolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(16, 15));
    // The toolbar's built-in toggle action would hide the bar without passing through
    // ToggleToolbar, so neither toolbarAction's check mark nor the client's size would follow. For
    // the same reason the frame's context menu, which would offer that action, is turned off
    // below.
    toolBar_->toggleViewAction()->setVisible(false);
    toolBar_->addAction(expand);
    toolBar_->addSeparator();
    toolBar_->addAction(options);
    toolBar_->addAction(help);
    toolBar_->addAction(exit);
    addToolBar(Qt::TopToolBarArea, toolBar_);
    setContextMenuPolicy(Qt::NoContextMenu);

    auto* idle = new QLabel(QStringLiteral("For Help, press F1"), statusBar());
    idle->setObjectName(QStringLiteral("idleText"));
    // An ordinary status bar widget, so an action's status tip covers it for a while and the text
    // then returns.
    statusBar()->addWidget(idle, 1);
    statusBar()->setSizeGripEnabled(true);

    toolbar->setChecked(true);
    status->setChecked(true);
    connect(expand, &QAction::triggered, this, &CMainFrame::OnExpand);
    connect(exit, &QAction::triggered, this, &QWidget::close);
    // triggered, unlike toggled, is not emitted by setChecked. ToggleToolbar, ToggleStatusBar and
    // RestoreWindowPlacement can therefore set a check mark without starting another toggle.
    connect(toolbar, &QAction::triggered, this, &CMainFrame::ToggleToolbar);
    connect(status, &QAction::triggered, this, &CMainFrame::ToggleStatusBar);
    connect(options, &QAction::triggered, this, &CMainFrame::OnOptions);
    connect(readMe, &QAction::triggered, this, [] { if (auto* a = TheApp()) a->OnReadMe(); });
    connect(help, &QAction::triggered, this, [] { if (auto* a = TheApp()) a->OnHelp(); });
    connect(update, &QAction::triggered, this, [] { if (auto* a = TheApp()) a->CheckForUpdate(); });
    connect(uninstall, &QAction::triggered, this, [] { if (auto* a = TheApp()) a->OnUninstall(); });
    connect(about, &QAction::triggered, this, [] { if (auto* a = TheApp()) a->OnAbout(); });
}

// A frame of 600 by 450 whose client contents are 590 by 380 spends 10 by 70 on everything else; a
// picture of 500 by 280 then gives 510 by 350. The client's geometry must be current, which is why
// FitAndCentre activates the layout first.
QSize CMainFrame::ComputeFitSize() const {
    // The bars and the client's border take what they take; the rest is
    // the picture's.
    return size() - client_->contentsRect().size() + client_->PictureSize();
}

void CMainFrame::FitAndCentre() {
    if (QLayout* l = layout()) l->activate();
    resize(ComputeFitSize());
    if (QScreen* screen = QApplication::primaryScreen()) {
        // frameGeometry includes the title bar and borders, and move places that same outer
        // corner, so the window is centred as a whole.
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
}

// The caller measures the client before it shows or hides the bar. If hiding a bar lets the client
// grow from 290 to 310 pixels high, before - after is -20 and the frame shrinks by 20. The layout
// is activated first so that the new client size can be measured, and again so that the correction
// takes effect at once.
void CMainFrame::KeepClientSize(const QSize& before) {
    if (QLayout* l = layout()) l->activate();
    const QSize after = client_->size();
    resize(size() + (before - after));
    if (QLayout* l = layout()) l->activate();
}

void CMainFrame::ToggleToolbar() {
    const QSize before = client_->size();
    // isHidden tells whether the bar itself was hidden; isVisible would also be false for a shown
    // bar inside a frame that is not on screen.
    const bool show = toolBar_->isHidden();
    toolBar_->setVisible(show);
    Action("toolbarAction")->setChecked(show);
    KeepClientSize(before);
}

void CMainFrame::ToggleStatusBar() {
    const QSize before = client_->size();
    const bool show = statusBar()->isHidden();
    statusBar()->setVisible(show);
    Action("statusBarAction")->setChecked(show);
    KeepClientSize(before);
}

void CMainFrame::OnExpand() {
    QString path;
    if (!ChooseArchive(this, path)) return;
    // Paints at once, where update would leave it to the event loop, so the area the chooser
    // covered is redrawn before ExpandFile starts.
    repaint();
    if (auto* a = TheApp()) a->ExpandFile(path);
}

void CMainFrame::OnOptions() {
    CExpandApp* a = TheApp();
    if (!a) return;
    // The sheet changes the application's options in place, and only when it is accepted; a
    // cancelled sheet writes no settings.
    if (RunOptionsSheet(this, a->State().options)) app::SaveSettings(a->State());
}

void CMainFrame::ExpandDropped(const QStringList& paths) {
    // After a drag from another program, that program's window may still be the active one.
    if (!isActiveWindow()) {
        raise();
        activateWindow();
    }
    repaint();
    for (const QString& path : paths)
        if (auto* a = TheApp()) a->ExpandFile(path);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    SaveWindowPlacement(*this);
    event->accept();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The picture is centred, so a new size moves it and the whole client has to be redrawn.
    client_->update();
}

void CMainFrame::focusInEvent(QFocusEvent*) { client_->setFocus(); }

void SaveWindowPlacement(CMainFrame& frame) {
    CExpandApp* a = TheApp();
    // A run with a file named on the command line neither restores nor saves the placement, so it
    // leaves the stored one as it was. The same goes for a frame closed before startup is
    // complete.
    if (!a || a->FileNamed() || !a->StartupComplete()) return;
    app::WindowSettings w;
    // A length other than zero also marks the record as present: RestoreWindowPlacement ignores
    // one whose length is 0.
    w.length = kPlacementLength;
    w.flags = 0;
    w.showCmd = frame.isMaximized() ? kShowMaximized : frame.isMinimized() ? kShowMinimized : kShowNormal;
    w.ptMinPosition = {-1, -1};
    w.ptMaxPosition = {-1, -1};
    // For a maximized or minimized frame, geometry would not give the size to return to. Both
    // choices leave out the title bar, as setGeometry does on restoring, so the window does not
    // creep from run to run. A left of 100 and a width of 500 store a right of 600, where
    // QRect::right would give 599.
    const QRect normal = frame.isMaximized() || frame.isMinimized() ? frame.normalGeometry() : frame.geometry();
    // Right and bottom lie just past the window, as rectangles are kept.
    w.rcNormalPosition = {normal.left(), normal.top(), normal.left() + normal.width(),
                          normal.top() + normal.height()};
    w.showToolbar = !frame.ToolBar()->isHidden();
    w.showStatusbar = !frame.statusBar()->isHidden();
    app::WriteWindowSettings(w);
}

void RestoreWindowPlacement(CMainFrame& frame) {
    CExpandApp* a = TheApp();
    if (a && a->FileNamed()) return;
    app::WindowSettings w;
    // The record starts out describing the frame as it stands, so a field that the read leaves
    // alone keeps a usable value.
    const QRect current = frame.geometry();
    w.showCmd = kShowNormal;
    w.rcNormalPosition = {current.left(), current.top(), current.left() + current.width(),
                          current.top() + current.height()};
    w.ptMinPosition = w.ptMaxPosition = {-1, -1};
    if (app::ReadWindowSettings(w) && w.length != 0) {
        // The bars are hidden before the stored geometry is set, because that size was measured
        // without them; KeepClientSize is not wanted here. hide does not touch the actions, so
        // each mark is cleared by hand.
        if (!w.showToolbar) {
            frame.ToolBar()->hide();
            frame.Action("toolbarAction")->setChecked(false);
        }
        if (!w.showStatusbar) {
            frame.statusBar()->hide();
            frame.Action("statusBarAction")->setChecked(false);
        }
        const app::Rect& r = w.rcNormalPosition;
        const QRect stored(r.left, r.top, r.right - r.left, r.bottom - r.top);
        // A placement that would not show the picture whole is not taken.
        if (stored.width() > 0 && stored.height() > 0) frame.setGeometry(stored);
        // The normal geometry is set above even in this case, as it is what the window returns to
        // when it is no longer maximized.
        if (w.showCmd == kShowMaximized) {
            frame.showMaximized();
            return;
        }
    }
    frame.show();
    frame.repaint();
}

}  // namespace oxt::gui
