// The CRC list chooser: picks the CRC list in use when there are several.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace mosaico::gui {

class TForm4 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm4(QWidget* parent = nullptr);

    // The CRC list in use: the selected entry, or "crclist.crc" when nothing is selected.
    QString SelectedCrcList() const;

    QComboBox* ComboBox1;
    QPushButton* Button1;

  public slots:
    void Button1Click();
};

}  // namespace mosaico::gui
