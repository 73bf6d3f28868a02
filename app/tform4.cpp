// The CRC list chooser window.
#include "app/tform4.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "app/window_geometry.hpp"
#include "tiles/crc_list.hpp"

namespace mosaico::gui {

namespace {

// A drop-down list that shortens a long entry in the middle instead of cutting it off, and
// shows the whole name as its tooltip.
class ElidingComboBox : public QComboBox {
  public:
    explicit ElidingComboBox(QWidget* parent) : QComboBox(parent) {
        // This covers the entries of the opened list; the closed field is shortened in paintEvent.
        view()->setTextElideMode(Qt::ElideMiddle);
        connect(this, &QComboBox::currentTextChanged, this,
                [this](const QString& text) { setToolTip(text); });
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // The style decides how much of the box its arrow and frame take, so the room for text is
        // asked of it, not computed from the widget's width.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, this);
        // Only the local option is shortened. currentText() keeps the whole name, which
        // SelectedCrcList has to return.
        option.currentText =
            fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width() - 2);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

// The list starts empty and nothing is added here, so until it has a selected entry
// SelectedCrcList answers with the default name.
TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Select CRC file to use"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    ComboBox1 = new ElidingComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // Without editing, the current text is a listed entry or empty. It also means that no line
    // edit lies over the text paintEvent draws.
    ComboBox1->setEditable(false);
    ComboBox1->setGeometry(8, 8, 313, 21);

    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(128, 40, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);

    // The width leaves the same 8 pixels on both sides of the list: 8 + 313 + 8 = 329.
    FixClientSize(this, 329, 74);
    CentreOnDesktopWhenShown(this);
    IgnoreEscape(this);
}

QString TForm4::SelectedCrcList() const {
    // currentText() is empty when no entry is selected, so one test covers both an empty list and
    // a missing selection.
    const QString name = ComboBox1->currentText();
    return name.isEmpty() ? QString::fromLatin1(kDefaultCrcList) : name;
}

void TForm4::Button1Click() { accept(); }

}  // namespace mosaico::gui
