// The "Oxtavel Options" sheet: the pages File Types, Expand and Macintosh
// over a copy of the user's options.
#pragma once

#include <cstdint>
#include <string>

#include <QDialog>
#include <QWidget>

#include "engine/types.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QTabWidget;

namespace oxt::gui {

// One page of the sheet. Its members hold the page's copy of the options;
// the controls are built at once but take the members only when the page is
// first shown, and give them back each time the user leaves the page and
// when the sheet ends with OK.
class COptionPage : public QWidget {
    Q_OBJECT
public:
    explicit COptionPage(QWidget* parent = nullptr);
    // Controls from members (`save` false) or members from controls.
    virtual void DoDataExchange(bool save) = 0;
    // The user turned to this page: its first showing fills its controls.
    void OnSetActive();
    // The user leaves this page, or the sheet ends with OK.
    void OnKillActive();

private:
    bool shown_ = false;
};

// "File Types": which file types the program claims.
class COptionPageOne : public COptionPage {
    Q_OBJECT
public:
    explicit COptionPageOne(QWidget* parent = nullptr);
    void DoDataExchange(bool save) override;

    std::int32_t doBinHex = 0;
    std::int32_t doStuffIt = 0;
    std::int32_t doZip = 0;
    std::int32_t doMacBinary = 0;

private:
    QCheckBox* zip_;
    QCheckBox* stuffIt_;
    QCheckBox* binHex_;
    QCheckBox* macBinary_;
};

// "Expand": where expanded files go and what is deleted afterwards.
class COptionPageTwo : public COptionPage {
    Q_OBJECT
public:
    explicit COptionPageTwo(QWidget* parent = nullptr);
    void DoDataExchange(bool save) override;

    std::int32_t deleteOriginal = 0;
    std::string destinationPath;
    std::int32_t destinationType = 0;
    std::int32_t deleteIntermediate = 0;

private:
    // "...": the chosen folder goes into the edit box; the radio buttons
    // stay as they are, so it counts only while "Use:" is selected.
    void OnBrowse();

    QRadioButton* sameFolder_;
    QRadioButton* prompt_;
    QRadioButton* use_;
    QLineEdit* destinationEdit_;
    QCheckBox* deleteOriginal_;
    QCheckBox* deleteIntermediate_;
};

// "Macintosh": MacBinary output and text conversion of StuffIt items.
class COptionPageThree : public COptionPage {
    Q_OBJECT
public:
    explicit COptionPageThree(QWidget* parent = nullptr);
    void DoDataExchange(bool save) override;

    std::int32_t addExtension = 0;
    std::int32_t convertText = 0;
    std::int32_t createMacBinary = 0;

private:
    QCheckBox* convertText_;
    QCheckBox* addExtension_;  // hidden and disabled: carries addExtension through
    QComboBox* createMacBinary_;
};

// The sheet: its pages in the order File Types, Expand, Macintosh, and the
// buttons OK, Cancel and Apply. No page reports a change, so Apply stays
// disabled.
class COptionSheet : public QDialog {
    Q_OBJECT
public:
    // Copies `options` into the pages.
    explicit COptionSheet(const ExpandOptions& options, QWidget* parent = nullptr);
    // The pages' values over `options` (what OK gives back).
    void CopyTo(ExpandOptions& options) const;

    QTabWidget* Tabs() const { return tabs_; }
    COptionPageOne& PageOne() const { return *one_; }
    COptionPageTwo& PageTwo() const { return *two_; }
    COptionPageThree& PageThree() const { return *three_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnPageChanged(int index);
    COptionPage* Page(int index) const;

    QTabWidget* tabs_;
    COptionPageOne* one_;
    COptionPageTwo* two_;
    COptionPageThree* three_;
    int current_ = -1;  // the page whose controls the user sees
};

// Runs the sheet modally over `options`; on OK copies the pages' values back
// into `options` and returns true (the caller saves them), else leaves
// `options` as it was and returns false.
bool RunOptionsSheet(QWidget* parent, ExpandOptions& options);

}  // namespace oxt::gui
