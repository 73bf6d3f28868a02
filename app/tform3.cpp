// The About box window.
#include "app/tform3.hpp"

#include <utility>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "app/link_label.hpp"
#include "app/resources.hpp"
#include "app/window_geometry.hpp"
#include "common/platform.hpp"
#include "common/version.hpp"

namespace mosaico::gui {

// Lays out a fixed-size modal dialog by hand at pixel positions and connects its two clickable
// widgets to slots. The button closes the dialog as accepted, and the link hands the stored help
// page to the desktop. The child widgets need no delete, since they are created with the dialog as
// parent and Qt destroys them with it. AboutVersionLine is a free function that the font fitting
// also calls, so the text measured there is the text shown here.
TForm3::TForm3(std::filesystem::path helpPage, QWidget* parent)
    : QDialog(parent), helpPage_(std::move(helpPage)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    Label1 = new QLabel(AboutVersionLine(), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(48, 16);
    Label1->adjustSize();

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(176, 8, 33, 33);
    Image1->setPixmap(ProgramIcon().pixmap(32, 32));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label6 = new QLabel(QString::fromUtf8(kCreditLine), this);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setWordWrap(true);
    // At least 13 pixels high, or one line of a taller font: a height of 11 gives 13, one of 15
    // gives 15.
    Label6->setGeometry(7, 49, 242, qMax(13, Label6->fontMetrics().height()));

    // The local keeps the LinkLabel type for connect, because Label2 is a plain QLabel pointer and
    // QLabel has no clicked signal.
    auto* contact = new LinkLabel(QString::fromUtf8(kContactLine), this);
    connect(contact, &LinkLabel::clicked, this, &TForm3::Label2Click);
    Label2 = contact;
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(96, 64);
    Label2->adjustSize();

    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(104, 96, 65, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);

    FixClientSize(this, 267, 127);
    CentreOnDesktopWhenShown(this);
    IgnoreEscape(this);
}

void TForm3::Button1Click() { accept(); }

void TForm3::Label2Click() {
    // fromStdString reads its input as UTF-8, so the path is converted to that first to keep
    // non-ASCII folder names intact.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(platform::PathToUtf8(helpPage_))));
}

QString AboutVersionLine() {
    return QStringLiteral("Compiler ver ") + QString::fromLatin1(kVersion);
}

}  // namespace mosaico::gui
