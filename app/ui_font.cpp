// Fitting the desktop font to the windows' fixed boxes.
#include "app/ui_font.hpp"

#include <vector>

#include <QFontMetrics>
#include <QRect>
#include <QString>

#include "app/program_state.hpp"
#include "app/tform3.hpp"

namespace mosaico::gui {

namespace {

enum class Box { Button, Field, Label, WrappedLabel };

struct Fit {
    Box kind;
    QString text;
    int width;
    int height;
};

// The longest texts each fixed box shows, with the box's size. Frames and padding of the
// style take a few pixels of each box.
const std::vector<Fit>& Fits() {
    static const std::vector<Fit> fits = {
        {Box::Button, "Compress map", 81, 25},
        {Box::Button, "Extract map", 89, 25},
        {Box::Button, "Add files...", 73, 25},
        {Box::Button, "Remove files", 73, 25},
        {Box::Button, "Ok", 65, 25},
        // A map names at most 65536 tiles (its tile numbers are 16 bits wide).
        {Box::Field, "Tiles missing: 99999", 121, 21},
        {Box::Field, "99999 uniqe tiles", 121, 21},
        {Box::Field, "Compressing file", 121, 21},
        {Box::Field, "crclist.crc", 313, 21},
        // Label4 runs from 8 up to the link label at 600.
        {Box::Label, "Building hashtable please wait.", 588, 16},
        {Box::Label, kHelpLinkCaption, 156, 16},
        {Box::WrappedLabel, "Add files you want to search for tiles in.", 153, 41},
        {Box::WrappedLabel, "Searching for tiles", 153, 41},
        // The dialog's Label1 (91) and Label3 (384) share the bottom line.
        {Box::Label, "Building FileList", 289, 16},
        {Box::Label, "CRC file in use: crclist.crc", 265, 16},
        // The About box: Label1 up to the icon at 176, the credit line, the contact line.
        {Box::Label, AboutVersionLine(), 124, 16},
        {Box::Label, kCreditLine, 242, 16},
        {Box::Label, kContactLine, 167, 16},
    };
    return fits;
}

bool Fits(const QFontMetrics& metrics, const Fit& fit) {
    const QString& text = fit.text;
    switch (fit.kind) {
        case Box::Button:
            return metrics.horizontalAdvance(text) + 6 <= fit.width &&
                   metrics.height() + 6 <= fit.height;
        case Box::Field:
            return metrics.horizontalAdvance(text) + 8 <= fit.width &&
                   metrics.height() + 4 <= fit.height;
        case Box::Label:
            return metrics.horizontalAdvance(text) + 2 <= fit.width &&
                   metrics.height() <= fit.height;
        case Box::WrappedLabel:
            return metrics.boundingRect(QRect(0, 0, fit.width, 1000), Qt::TextWordWrap, text)
                       .height() <= fit.height;
    }
    return false;
}

// True when every text fits its box with `font`.
bool UiTextsFit(const QFont& font) {
    const QFontMetrics metrics(font);
    for (const Fit& fit : Fits()) {
        if (!Fits(metrics, fit)) return false;
    }
    return true;
}

}  // namespace

QFont ChooseUiFont(const QFont& desktop) {
    QFont font = desktop;
    double size = desktop.pointSizeF() > 0 ? desktop.pointSizeF() : 9.0;
    for (; size > 6.0; size -= 0.5) {
        font.setPointSizeF(size);
        if (UiTextsFit(font)) return font;
    }
    font.setPointSizeF(6.0);
    return font;
}

}  // namespace mosaico::gui
