// The archive list dialog: collects the archives to scan and runs the CRC list builder.
#pragma once

#include <QDialog>
#include <QStringList>

#include "app/prompts.hpp"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace mosaico::gui {

struct ProgramState;

class TForm2 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm2(ProgramState& state, QWidget* parent = nullptr);

    // The dialog's lines, in order.
    QStringList Lines() const;

    QListWidget* ListBox2;
    QPushButton* Button6;
    QPushButton* Button4;
    QLabel* Label2;
    QPushButton* Button3;
    QLabel* Label1;
    QLabel* Label3;
    QProgressBar* ProgressBar1;
    FileDialogRequest OpenDialog1;

  signals:
    // The builder has returned and the lines carry its counts; the dialog stays until it is
    // closed (its Ok, now "Close", or the close box).
    void buildFinished();

  public slots:
    void FormShow();
    void Button6Click();
    void Button4Click();
    void Button3Click();

    // The close box (Escape does nothing here): ignored while the builder runs, which lets
    // events through; on a first run it asks before the dialog closes without a list.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    class Reporter;
    void AddGameDefaults();
    void SetButtonsEnabled(bool enabled);

    ProgramState& state_;
    bool building_ = false;
    bool built_ = false;
};

}  // namespace mosaico::gui
