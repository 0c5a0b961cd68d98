/*
 * Runs the modal options dialog on a private copy of the options and writes them back only on OK.
 * RunOptionsSheet builds a COptionSheet, whose constructor copies each option into a member of one
 * of three pages. A page moves its members into its controls when it is first activated and reads
 * them back when it is left, both through DoDataExchange. On OK the sheet reads the page still in
 * front, and CopyTo then gathers the members of all three pages. A new option therefore needs a
 * page member, an exchange, and a line in both the constructor and CopyTo.
 */
#include "gui/options_sheet.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include "gui/dialog_units.h"
#include "gui/folder_browser.h"

namespace oxt::gui {

namespace {

// Every page of the sheet has the same template size.
constexpr int kPageWidth = 235;
constexpr int kPageHeight = 175;

// A group box as the templates draw it: a frame whose top line runs through
// the middle of its title. It only frames; the controls inside are the page's
// own, placed at their template positions over it.
class GroupFrame : public QWidget {
public:
    // Clicks pass through the frame to what lies under it. Sibling widgets stack in the order they
    // are created, so a group is made before the controls that stand inside it.
    GroupFrame(const QString& title, QWidget* page) : QWidget(page), title_(title) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int indent = DialogUnits(font()).X(4);
        // The title starts 4 dialog units in, with half that distance added after the text as a
        // gap before the line resumes.
        const QRect titleRect(indent, 0, metrics.horizontalAdvance(title_) + indent / 2, metrics.height());
        painter.save();
        // Cuts the title's place, and 2 pixels to its left, out of the clip region so that the
        // frame line breaks there. The line runs at half the text height: a title 16 pixels high
        // puts it at y = 8.
        painter.setClipRegion(QRegion(rect()).subtracted(QRegion(titleRect.adjusted(-2, 0, 0, 0))));
        // Drawn here, since the desktop's styles put a group box's title
        // above its frame, which would move the frame off its place.
        qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1);
        // The clip has to be lifted before the title is drawn, since the title lies wholly inside
        // the area cut out.
        painter.restore();
        style()->drawItemText(&painter, titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), title_, QPalette::WindowText);
    }

private:
    QString title_;
};

// The page owns the frame as its parent, so nothing is returned. rect is in pixels, already
// converted by the caller's DialogUnits.
void GroupBox(QWidget* page, const char* name, const QString& title, const QRect& rect) {
    auto* box = new GroupFrame(title, page);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(rect);
}

// Places a control at its template rectangle. A text longer than its box in
// the desktop's font would be cut off, so the box widens to the text as far
// as `right` (in pixels) lets it, which is the edge of its group.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, const QRect& rect, int right = -1) {
    widget->setObjectName(QString::fromLatin1(name));
    QRect place = rect;
    // With left 50, width 180 and right 336, a text that needs 220 pixels gets 220, and one that
    // needs 300 stops at 286. The default of -1 lies left of any template position, so such a
    // control keeps its rectangle exactly.
    if (right > place.left()) {
        const int wanted = widget->sizeHint().width();
        if (wanted > place.width()) place.setWidth(std::min(wanted, right - place.left()));
    }
    widget->setGeometry(place);
    return widget;
}

QLabel* Static(QWidget* page, const char* name, const QString& text, const QRect& rect,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new QLabel(text, page);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    // A long text wraps within its rectangle here, where Place would widen the control instead.
    label->setWordWrap(true);
    label->setGeometry(rect);
    return label;
}

// The exchanges of one control with one member. A check box is on for 1 and
// off for anything else; a radio group and a list show no selection for a
// value outside their range and give -1 back when nothing is selected.
void ExchangeCheck(bool save, QCheckBox* box, std::int32_t& value) {
    // A stored value such as 2 shows as off, and is then written back as 0 once its page has been
    // shown and left.
    if (save) {
        value = box->isChecked() ? 1 : 0;
        return;
    }
    box->setChecked(value == 1);
}

// The position in the list is the stored number, so the order of the buttons must not change. They
// exclude each other because they share a parent; another auto-exclusive radio button on the same
// page would join the group.
void ExchangeRadio(bool save, std::initializer_list<QRadioButton*> group, std::int32_t& value) {
    if (save) {
        // Stays -1 if the loop finds no checked button.
        value = -1;
        std::int32_t index = 0;
        for (QRadioButton* button : group) {
            if (button->isChecked()) value = index;
            ++index;
        }
        return;
    }
    std::int32_t index = 0;
    for (QRadioButton* button : group) {
        // An exclusive group would refuse to lose its checked button.
        button->setAutoExclusive(false);
        button->setChecked(index == value);
        // Turned on again so that the user's next click clears the other buttons as usual.
        button->setAutoExclusive(true);
        ++index;
    }
}

// The list must have its items before it is filled from the member, because the range check uses
// their count. With three items a value of 5 selects nothing and is read back as -1.
void ExchangeListIndex(bool save, QComboBox* list, std::int32_t& value) {
    if (save) {
        value = list->currentIndex();
        return;
    }
    list->setCurrentIndex(value >= 0 && value < list->count() ? value : -1);
}

// QString and std::string are converted as UTF-8 in both directions, so a folder name beyond ASCII
// survives the round trip.
void ExchangeText(bool save, QLineEdit* edit, std::string& value) {
    if (save) {
        value = edit->text().toStdString();
        return;
    }
    edit->setText(QString::fromStdString(value));
}

}  // namespace

COptionPage::COptionPage(QWidget* parent) : QWidget(parent) {
    // The font is set before the size is worked out, because dialog units are measured from it.
    setFont(DialogFont());
    setFixedSize(DialogUnits(font()).Size(kPageWidth, kPageHeight));
}

void COptionPage::OnSetActive() {
    // The controls are filled once only. After that they hold the user's edits, and coming back to
    // the tab must not disturb them.
    if (shown_) return;
    shown_ = true;
    DoDataExchange(false);
}

void COptionPage::OnKillActive() {
    // A page that was never shown still has blank controls; reading them would overwrite the
    // options it was given.
    if (shown_) DoDataExchange(true);
}

COptionPageOne::COptionPageOne(QWidget* parent) : COptionPage(parent) {
    setObjectName(QStringLiteral("fileTypesPage"));
    const DialogUnits u(font());
    // The group spans 7 to 228 units (7 + 221), and 4 units are kept clear inside its right edge.
    // A check box at 35 can thus widen to 189 units if its text needs it.
    const int inner = u.X(224);  // the inside of the groups' right edge
    GroupBox(this, "fileTypesGroup", QStringLiteral("File Type Associations"), u.Rect(7, 7, 221, 93));
    Static(this, "fileTypesText",
           QStringLiteral("Oxtavel will be the default program for the file types selected below."),
           u.Rect(19, 20, 200, 19));
    zip_ = Place(new QCheckBox(QStringLiteral("&Zip archives (.zip)"), this), "zipCheck", u.Rect(35, 41, 120, 10), inner);
    stuffIt_ = Place(new QCheckBox(QStringLiteral("&StuffIt archives (.sit, .sea)"), this), "stuffItCheck",
                     u.Rect(35, 54, 120, 10), inner);
    binHex_ = Place(new QCheckBox(QStringLiteral("&BinHex encoded files (.hqx)"), this), "binHexCheck",
                    u.Rect(35, 67, 120, 10), inner);
    macBinary_ = Place(new QCheckBox(QStringLiteral("&MacBinary encoded files (.macbin)"), this),
                       "macBinaryCheck", u.Rect(35, 80, 129, 10), inner);
}

// save true reads the controls into the members, and false fills the controls from them. The base
// class calls this through OnSetActive and OnKillActive.
void COptionPageOne::DoDataExchange(bool save) {
    ExchangeCheck(save, zip_, doZip);
    ExchangeCheck(save, stuffIt_, doStuffIt);
    ExchangeCheck(save, binHex_, doBinHex);
    ExchangeCheck(save, macBinary_, doMacBinary);
}

COptionPageTwo::COptionPageTwo(QWidget* parent) : COptionPage(parent) {
    setObjectName(QStringLiteral("expandPage"));
    const DialogUnits u(font());
    const int inner = u.X(224);  // the inside of the groups' right edge
    GroupBox(this, "expandGroup", QStringLiteral("Expand Options"), u.Rect(7, 7, 221, 104));
    Static(this, "destinationText", QStringLiteral("Destination folder for expanded files:"),
           u.Rect(21, 21, 193, 10));
    sameFolder_ = Place(new QRadioButton(QStringLiteral("&Same folder as original archive"), this),
                        "sameFolderRadio", u.Rect(31, 33, 155, 10), inner);
    prompt_ = Place(new QRadioButton(QStringLiteral("&Prompt for expand folder location"), this), "promptRadio",
                    u.Rect(31, 46, 155, 10), inner);
    // Held to 62 units because the destination field starts at 63. That field and the browse
    // button get no limit and keep their template widths, the field ending at 199 and the button
    // starting at 206.
    use_ = Place(new QRadioButton(QStringLiteral("&Use:"), this), "useRadio", u.Rect(31, 60, 30, 10), u.X(62));
    destinationEdit_ = Place(new QLineEdit(this), "destinationEdit", u.Rect(63, 59, 136, 12));
    auto* browse = Place(new QPushButton(QStringLiteral("..."), this), "browseButton", u.Rect(206, 58, 14, 14));
    // Push buttons in a dialog are auto-default, so this one would otherwise take the Enter key
    // from OK while it has the focus.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &COptionPageTwo::OnBrowse);
    deleteOriginal_ = Place(new QCheckBox(QStringLiteral("&Delete original archive after successful expansion"), this),
                            "deleteOriginalCheck", u.Rect(21, 80, 197, 10), inner);
    deleteIntermediate_ =
        Place(new QCheckBox(QStringLiteral("Delete &intermediate files after successful expansion"), this),
              "deleteIntermediateCheck", u.Rect(21, 93, 197, 10), inner);
}

void COptionPageTwo::DoDataExchange(bool save) {
    ExchangeCheck(save, deleteOriginal_, deleteOriginal);
    ExchangeText(save, destinationEdit_, destinationPath);
    // The order of the list sets the stored value: 0 for the archive's own folder, 1 for
    // prompting, 2 for the folder in the edit field.
    ExchangeRadio(save, {sameFolder_, prompt_, use_}, destinationType);
    ExchangeCheck(save, deleteIntermediate_, deleteIntermediate);
}

void COptionPageTwo::OnBrowse() {
    QString folder;
    // Only the field changes here; destinationPath follows when the page is left or OK is pressed.
    // If no folder is chosen the field keeps its text.
    if (BrowseForFolder(this, folder)) destinationEdit_->setText(folder);
}

COptionPageThree::COptionPageThree(QWidget* parent) : COptionPage(parent) {
    setObjectName(QStringLiteral("macintoshPage"));
    const DialogUnits u(font());
    const int inner = u.X(224);  // the inside of the groups' right edge
    GroupBox(this, "stuffItGroup", QStringLiteral("Expanding StuffIt Files"), u.Rect(7, 7, 221, 40));
    Static(this, "createMacBinaryText", QStringLiteral("Create MacBinary files:"), u.Rect(31, 24, 74, 8),
           Qt::AlignRight | Qt::AlignTop);
    createMacBinary_ = Place(new QComboBox(this), "createMacBinaryCombo", u.Rect(108, 21, 85, 12));
    // The position of each item is the value kept in createMacBinary: 0, 1 or 2. Items inserted or
    // reordered here would change the meaning of stored settings.
    createMacBinary_->addItems({QStringLiteral("Never"), QStringLiteral("Always"), QStringLiteral("Has resource fork")});
    // A change of the selection counts only when the page gives its values back.
    GroupBox(this, "textGroup", QStringLiteral("Text File Conversion"), u.Rect(7, 56, 221, 40));
    convertText_ = Place(new QCheckBox(QStringLiteral("&Convert Macintosh text files to this system's format"), this),
                         "convertTextCheck", u.Rect(33, 74, 168, 10), inner);
    addExtension_ = Place(new QCheckBox(QStringLiteral("&Add file extension based on File Type and Creator"), this),
                          "addExtensionCheck", u.Rect(30, 136, 188, 10), inner);
    // The box is neither seen nor reachable, yet DoDataExchange still fills and reads it, so a
    // stored 1 passes through the sheet as 1.
    addExtension_->setEnabled(false);
    addExtension_->setVisible(false);
}

void COptionPageThree::DoDataExchange(bool save) {
    ExchangeCheck(save, convertText_, convertText);
    ExchangeCheck(save, addExtension_, addExtension);
    ExchangeListIndex(save, createMacBinary_, createMacBinary);
}

COptionSheet::COptionSheet(const ExpandOptions& options, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("optionSheet"));
    setWindowTitle(QStringLiteral("Oxtavel Options"));
    setFont(DialogFont());
    const DialogUnits u(font());

    // The members are set before the page can be activated, because its first activation copies
    // them into the controls. The pages have no parent yet; addTab gives them to the tab widget,
    // which then owns them.
    one_ = new COptionPageOne;
    one_->doBinHex = options.doBinHex;
    one_->doStuffIt = options.doStuffIt;
    one_->doZip = options.doZip;
    one_->doMacBinary = options.doMacBinary;
    two_ = new COptionPageTwo;
    two_->destinationType = options.destinationType;
    two_->destinationPath = options.destinationPath;
    two_->deleteOriginal = options.deleteOriginal;
    two_->deleteIntermediate = options.deleteIntermediate;
    three_ = new COptionPageThree;
    three_->createMacBinary = options.createMacBinary;
    three_->addExtension = options.addExtension;
    three_->convertText = options.convertText;

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("optionTabs"));
    tabs_->addTab(one_, QStringLiteral("File Types"));
    tabs_->addTab(two_, QStringLiteral("Expand"));
    tabs_->addTab(three_, QStringLiteral("Macintosh"));
    tabs_->setCurrentIndex(0);
    // Connected after the tabs are added, since adding the first one already changes the current
    // index.
    connect(tabs_, &QTabWidget::currentChanged, this, &COptionSheet::OnPageChanged);

    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumSize(u.Size(50, 14));
        return b;
    };
    QPushButton* ok = button(QStringLiteral("OK"), "okButton");
    QPushButton* cancel = button(QStringLiteral("Cancel"), "cancelButton");
    QPushButton* apply = button(QStringLiteral("Apply"), "applyButton");
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    apply->setAutoDefault(false);
    // No page ever reports a change, so there is never anything to apply.
    apply->setEnabled(false);
    connect(ok, &QPushButton::clicked, this, &COptionSheet::accept);
    connect(cancel, &QPushButton::clicked, this, &COptionSheet::reject);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(u.X(4));
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(u.X(7), u.Y(7), u.X(7), u.Y(7));
    layout->setSpacing(u.Y(7));
    layout->addWidget(tabs_);
    layout->addLayout(buttons);
    // Keeps the dialog at the size its contents ask for. The pages have a fixed size, so there is
    // nothing to gain from resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Indexes follow the order of the addTab calls. Any other value gives null, including the negative
// one current_ holds before the first show, and each caller checks for that.
COptionPage* COptionSheet::Page(int index) const {
    switch (index) {
    case 0: return one_;
    case 1: return two_;
    case 2: return three_;
    default: return nullptr;
    }
}

void COptionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get more than one show event, for example after being minimized. Only the first
    // activates a page; later tab changes are left to OnPageChanged.
    if (current_ >= 0) return;
    current_ = tabs_->currentIndex();
    if (COptionPage* page = Page(current_)) page->OnSetActive();
}

void COptionSheet::OnPageChanged(int index) {
    // Before the sheet first shows, no page has been seen; showing it
    // activates whichever page is current then.
    if (current_ < 0) return;
    // current_ still names the page being left, so its edits are read before the index moves on.
    // Going from tab 0 to tab 2 saves page 0, then fills page 2 if this is its first visit.
    if (COptionPage* page = Page(current_)) page->OnKillActive();
    current_ = index;
    if (COptionPage* page = Page(current_)) page->OnSetActive();
}

void COptionSheet::accept() {
    // The other visited pages were read when the user left them, but the one in front has not been
    // left yet, and without this its edits would be lost. Cancel skips this step, and
    // RunOptionsSheet then never calls CopyTo.
    if (COptionPage* page = Page(current_)) page->OnKillActive();
    QDialog::accept();
}

// Copies every option, whether or not its page was opened. An unopened page still holds the values
// the constructor gave it, so those options come out unchanged.
void COptionSheet::CopyTo(ExpandOptions& options) const {
    options.doBinHex = one_->doBinHex;
    options.doStuffIt = one_->doStuffIt;
    options.doZip = one_->doZip;
    options.doMacBinary = one_->doMacBinary;
    options.destinationType = two_->destinationType;
    options.destinationPath = two_->destinationPath;
    options.deleteOriginal = two_->deleteOriginal;
    options.deleteIntermediate = two_->deleteIntermediate;
    options.createMacBinary = three_->createMacBinary;
    options.addExtension = three_->addExtension;
    options.convertText = three_->convertText;
}

// Returns true whenever OK was pressed, even if nothing was altered, and false with options
// untouched otherwise. The caller uses this to decide whether to save the settings.
bool RunOptionsSheet(QWidget* parent, ExpandOptions& options) {
    COptionSheet sheet(options, parent);
    if (sheet.exec() != QDialog::Accepted) return false;
    sheet.CopyTo(options);
    return true;
}

}  // namespace oxt::gui
