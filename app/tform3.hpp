// The About box.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace mosaico::gui {

class TForm3 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm3(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Image1;
    QLabel* Label6;
    QLabel* Label2;
    QPushButton* Button1;

  public slots:
    void Button1Click();
};

// "Compiler ver " and the program's major.minor version: the About box's first line.
QString AboutVersionLine();

inline constexpr const char* kCreditLine = "Tile packing for TA maps, by the Mosaico team.";
inline constexpr const char* kContactLine = "mosaico.example.org";

}  // namespace mosaico::gui
