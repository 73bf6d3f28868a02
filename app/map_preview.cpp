// The map preview: the minimap as a pixmap at the screen's resolution, the .ota's texts
// beside it.
#include "app/map_preview.hpp"

#include <algorithm>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace mosaico::gui {

QImage MinimapImage(const Minimap& minimap, const Palette& palette) {
    const int width = static_cast<int>(minimap.width), height = static_cast<int>(minimap.height);
    // A width or height of 0 gives a null image, which showMap() treats as no picture.
    QImage image(width, height, QImage::Format_RGB888);
    const std::vector<std::uint8_t> rgb = MinimapRgb(minimap, palette);
    // Copied row by row because QImage pads each line to a multiple of 4 bytes while the source
    // rows are packed: 5 pixels take 15 bytes there but 16 in the image.
    for (int y = 0; y < height; ++y) {
        std::copy_n(rgb.data() + static_cast<std::size_t>(y) * width * 3,
                    static_cast<std::size_t>(width) * 3, image.scanLine(y));
    }
    return image;
}

QString MapTitle(const MapDetails& map) {
    if (map.description && !map.description->title.empty())
        return QString::fromStdString(map.description->title);
    QString name = QString::fromStdString(map.name);
    // Outside Windows QFileInfo takes only '/' as a separator, so a backslash would leave the
    // folder in the title. "maps\Lake.v2.ota" becomes "Lake.v2", as completeBaseName() cuts at the
    // last dot only.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(name).completeBaseName();
}

QString MapFacts(const MapDetails& map) {
    if (!map.description) return {};
    QStringList facts;
    // Empty values are left out before the join, so no separator stands alone: players "2" and
    // planet "Moon" without a size give "Players: 2 · Planet: Moon".
    auto add = [&](const char* label, const std::string& value) {
        if (!value.empty())
            facts.append(QString::fromLatin1(label) + QString::fromStdString(value));
    };
    add("Players: ", map.description->players);
    add("Size: ", map.description->size);
    add("Planet: ", map.description->planet);
    return facts.join(QStringLiteral(" \u00B7 "));
}

// The result points into `maps`, so it holds only while that vector lives and is not changed.
const MapDetails* MapToShow(const std::vector<MapDetails>& maps) {
    const auto pictured =
        std::find_if(maps.begin(), maps.end(), [](const MapDetails& m) { return m.picture; });
    if (pictured != maps.end()) return &*pictured;
    return maps.empty() ? nullptr : &maps.front();
}

QPixmap PictureForBox(const QImage& image, int side, qreal ratio) {
    // A side of 100 at ratio 1.5 gives 150 device pixels. A 252 x 126 image then shrinks smoothly
    // to 150 x 75, while a 50 x 50 one grows to 150 x 150 with its pixels repeated. The lower
    // bound of 1 keeps the target size from being empty.
    const int deviceSide = std::max(1, qRound(side * ratio));
    const bool smaller = image.width() > deviceSide || image.height() > deviceSide;
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(deviceSide, deviceSide, Qt::KeepAspectRatio,
                     smaller ? Qt::SmoothTransformation : Qt::FastTransformation));
    // Without the ratio, those 150 pixels would be laid out as 150 logical ones and overflow the
    // box of 100.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

MapPreview::MapPreview(QWidget* parent, int side) : QWidget(parent), side_(side) {
    setObjectName(QStringLiteral("MapPreview1"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(10);

    Picture = new QLabel(this);
    Picture->setObjectName(QStringLiteral("Picture"));
    Picture->setFixedSize(side, side);
    Picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(Picture, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    Title = new QLabel(this);
    Title->setObjectName(QStringLiteral("Title"));
    QFont bold = Title->font();
    bold.setBold(true);
    Title->setFont(bold);
    Title->setWordWrap(true);
    Description = new QLabel(this);
    Description->setObjectName(QStringLiteral("Description"));
    Description->setWordWrap(true);
    Facts = new QLabel(this);
    Facts->setObjectName(QStringLiteral("Facts"));
    Facts->setWordWrap(true);
    Note = new QLabel(this);
    Note->setObjectName(QStringLiteral("Note"));
    Note->setWordWrap(true);
    for (QLabel* label : {Title, Description, Facts, Note}) {
        // The texts come from map files; as plain text, anything in them that looks like markup is
        // shown literally instead of being interpreted by QLabel.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        texts->addWidget(label);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // The picture's side plus the row's top and bottom margins, 6 each.
    setFixedHeight(side + 12);
}

void MapPreview::showMap(const MapDetails& map, const Palette& palette, std::size_t mapCount) {
    // Kept unscaled: JobReporter takes it through image() for its own box, and only the label's
    // pixmap is fitted to side_.
    image_ = map.picture ? MinimapImage(*map.picture, palette) : QImage();
    if (image_.isNull()) {
        Picture->setPixmap(QPixmap());
        Picture->setText(QStringLiteral("No picture"));
    } else {
        Picture->setPixmap(PictureForBox(image_, side_, devicePixelRatioF()));
    }
    Title->setText(MapTitle(map));
    Description->setText(map.description ? QString::fromStdString(map.description->description)
                                         : QString());
    Facts->setText(MapFacts(map));
    QStringList notes;
    if (mapCount > 1) notes.append(QStringLiteral("One of %1 maps in this file.").arg(mapCount));
    // A map without a picture has no colours to explain, so the palette's note needs both
    // conditions.
    if (!image_.isNull() && !palette.fromGame)
        notes.append(QStringLiteral("Uncoloured: the game's palette was not found."));
    Note->setText(notes.join(QLatin1Char(' ')));
    // Hidden labels take no room in the layout, so empty texts leave no gaps. Title is not among
    // them and stays visible.
    for (QLabel* label : {Description, Facts, Note}) label->setVisible(!label->text().isEmpty());
}

}  // namespace mosaico::gui
