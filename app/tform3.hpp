// The About box.
#pragma once

#include <filesystem>

#include <QDialog>

class QLabel;
class QPushButton;

namespace mosaico::gui {

class TForm3 : public QDialog {
    Q_OBJECT
  public:
    // `helpPage` is what the contact line opens (HelpPagePath).
    explicit TForm3(std::filesystem::path helpPage = {}, QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Image1;
    QLabel* Label6;
    QLabel* Label2;
    QPushButton* Button1;

  public slots:
    void Button1Click();
    void Label2Click();

  private:
    std::filesystem::path helpPage_;
};

// "Compiler ver " and the program's version (major.minor.patch): the About box's first line.
QString AboutVersionLine();

inline constexpr const char* kCreditLine = "Tile packing for TA maps, by the Mosaico team.";
// A link to the program's help page, which says where to turn with questions.
inline constexpr const char* kContactLine = "Questions: README.html";

}  // namespace mosaico::gui
