// Start-up: the title, the font, the four windows in order, the first showing.
#include "app/program.hpp"

#include <exception>
#include <initializer_list>
#include <new>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QWindow>

#include "app/prompts.hpp"
#include "app/resources.hpp"
#include "app/tform1.hpp"
#include "app/tform2.hpp"
#include "app/tform3.hpp"
#include "app/tform4.hpp"
#include "app/ui_font.hpp"
#include "app/window_geometry.hpp"

namespace mosaico::gui {

Program::Program(ProgramOptions options) {
    state_.executablePath = std::move(options.executablePath);
    state_.programDirOverride = std::move(options.programDir);
    // A relative path names a file in the folder the program was started in: taken whole now,
    // it is found (and the output proposed beside it) whatever folder the dialogs go to.
    state_.commandLineArgument = options.commandLineArgument.isEmpty()
                                     ? QString()
                                     : QFileInfo(options.commandLineArgument).absoluteFilePath();
    state_.prompts = options.prompts;
    state_.library = options.library;
    state_.endProcess = std::move(options.endProcess);
}

Program::~Program() {
    delete state_.form4;
    delete state_.form3;
    delete state_.form2;
    delete state_.form1;
}

bool Program::Start() {
    QApplication::setApplicationName(QStringLiteral("Mosaico"));
    QApplication::setWindowIcon(ProgramIcon());
    static bool fontChosen = false;
    if (!fontChosen) {
        QApplication::setFont(ChooseUiFont(QApplication::font()));
        fontChosen = true;
    }

    bool created = false;
    if (const QString failure = FailureOf([&] {
            state_.form1 = new TForm1(state_);
            created = state_.form1->FormCreate();
        });
        !failure.isEmpty()) {
        ShowErrorBox(*state_.prompts, nullptr, failure);
        return false;
    }
    if (!created) return false;
    state_.form2 = new TForm2(state_);
    state_.form3 = new TForm3(HelpPagePath(state_.executablePath));
    state_.form4 = new TForm4();
    // Owned by the main window (without being its children, which would place and destroy
    // them with it), the dialogs always come up in front of it.
    state_.form1->winId();
    for (QDialog* dialog :
         std::initializer_list<QDialog*>{state_.form2, state_.form3, state_.form4}) {
        dialog->winId();
        dialog->windowHandle()->setTransientParent(state_.form1->windowHandle());
    }
    return true;
}

void Program::ShowMainWindow() {
    TForm1* form = state_.form1;
    form->FormShow();
    form->show();
    form->activateWindow();
    form->raise();
    // Some displays (no window manager) never activate a window by themselves.
    QMetaObject::invokeMethod(form, &TForm1::FormActivate, Qt::QueuedConnection);
}

QString CommandLineArgument(int argc, char** argv) {
    QStringList parts;
    for (int i = 1; i < argc; ++i) parts.append(QString::fromUtf8(argv[i]));
    return parts.join(QLatin1Char(' '));
}

}  // namespace mosaico::gui
