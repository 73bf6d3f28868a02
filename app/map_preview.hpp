// The picture and the description of a map, shown under the main window's controls.
#pragma once

#include <cstddef>

#include <QImage>
#include <QString>
#include <QWidget>

#include "gamedata/map_details.hpp"
#include "gamedata/palette.hpp"

class QLabel;

namespace mosaico::gui {

// The minimap in the palette's colours, one pixel per minimap pixel (RGB).
QImage MinimapImage(const Minimap& minimap, const Palette& palette);

// The map's title: its .ota's, else the entry's file name without its folder and extension.
QString MapTitle(const MapDetails& map);
// "Players: 2, 4 · Size: 10 x 10 · Planet: Green Planet", with only what the .ota gives;
// empty when it gives none of them.
QString MapFacts(const MapDetails& map);

// The first map of `maps` that has a picture, else the first one; null when there is none.
const MapDetails* MapToShow(const std::vector<MapDetails>& maps);

class MapPreview : public QWidget {
  public:
    // The picture's box is `side` logical pixels square.
    explicit MapPreview(QWidget* parent, int side);

    // Shows `map` in the palette's colours; `mapCount`, when above 1, is said beside it.
    void showMap(const MapDetails& map, const Palette& palette, std::size_t mapCount);
    // The picture as shown (null when the map has none), for the boxes that show it too.
    const QImage& image() const { return image_; }

    QLabel* Picture;
    QLabel* Title;
    QLabel* Description;
    QLabel* Facts;
    QLabel* Note;

  private:
    int side_;
    QImage image_;
};

// The picture scaled to fit a box of `side` logical pixels, drawn at the screen's own
// resolution (`ratio` device pixels to a logical one): smooth when made smaller, whole
// pixels when made larger.
QPixmap PictureForBox(const QImage& image, int side, qreal ratio);

}  // namespace mosaico::gui
