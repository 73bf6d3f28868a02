// A label that opens a web page when clicked.
#pragma once

#include <QLabel>

namespace mosaico::gui {

// A label that acts as a link: blue text, a hand cursor and a clicked signal.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace mosaico::gui
