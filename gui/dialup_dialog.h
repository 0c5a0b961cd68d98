// "Dialup Connection": asked before every network operation. It reminds the
// user to bring up the connection to the Internet and lets them confirm or
// change the proxy and type the proxy's user name and password. Without a
// proxy it is as short as the program's message box; "Use Proxy" opens the
// proxy's fields below.
#pragma once

#include <QDialog>
#include <cstdint>

#include "net/proxy_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace oxt::gui {

// The message that refuses a Port field that holds no integer.
constexpr int kEnterIntegerMessage = 61712;

class CDialupDlg : public QDialog {
    Q_OBJECT
public:
    // Fills the fields from `settings` (never the password) and opens
    // expanded when the proxy is on; Continue writes the five values back.
    explicit CDialupDlg(net::ProxySettings& settings, QWidget* parent = nullptr);

    bool Expanded() const { return expanded_; }
    int ExpandedHeight() const { return expandedHeight_; }
    int CollapsedHeight() const { return collapsedHeight_; }

    // Continue: refuses a Port field without an integer and stays open;
    // otherwise copies Use Proxy, Server, Port, User Name and Password into
    // the settings, shown or not, and closes.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnUseProxy(bool checked);
    // Sets the height, moves the buttons by the change of the bottom edge
    // and shows or hides the eight proxy controls.
    void Expand(bool expand);

    net::ProxySettings& settings_;
    bool expanded_ = true;
    int expandedHeight_ = 0;
    int collapsedHeight_ = 0;
    QCheckBox* useProxy_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* proxyControls_[8] = {};
};

// Shows the dialog modally: true after Continue, with `settings` holding
// its five values; false after Cancel, `settings` unchanged.
bool AskConnection(QWidget* parent, net::ProxySettings& settings);

// Reads the Port field as an integer: blanks around it, a sign, digits,
// within the range of a 32-bit number; nothing else.
bool ParsePortField(const QString& text, std::int32_t& value);

}  // namespace oxt::gui
