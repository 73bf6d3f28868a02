// QString <-> std::filesystem::path.
#include "app/paths.hpp"

#include <string>

#include <QDir>
#include <QFile>

namespace mosaico::gui {

namespace fs = std::filesystem;

// A std::string given to std::filesystem::path is read in the C runtime's code page where
// paths are wide (Windows): a path is only ever made from, and read as, its native string.
#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));

fs::path PathFromQString(const QString& path) { return fs::path(path.toStdWString()); }

QString ShownPath(const fs::path& path) {
    return QDir::toNativeSeparators(QString::fromStdWString(path.native()));
}
#else
fs::path PathFromQString(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString ShownPath(const fs::path& path) {
    const std::string& native = path.native();
    return QFile::decodeName(QByteArray(native.data(), static_cast<qsizetype>(native.size())));
}
#endif

QString ShownPath(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace mosaico::gui
