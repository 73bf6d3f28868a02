// A whole session on real HPI archives: first run, build, compress, extract, a restart that
// extracts the packed map named on the command line, and a map whose tiles are missing.
#include <algorithm>
#include <filesystem>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/event_pump.hpp"
#include "app/tform1.hpp"
#include "hpi/note.hpp"
#include "tests/app/app_test_support.hpp"
#include "tests/support/game_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tiles/crc_list.hpp"

using namespace mosaico;
using namespace mosaico::gui;
using namespace mosaico::gui::test;
using mosaico::test::Bytes;
using mosaico::test::MakeTile;
namespace fs = std::filesystem;

namespace {

// A size as the result lines show it.
QString SizeText(std::uintmax_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1,
                                       QLocale::DataSizeTraditionalFormat);
}

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT
  private slots:
    void wholeSession() {
        RealGameFolder real;
        const mosaico::test::TempDir& work = real.work;
        ArchiveLibrary* library = real.library.get();

        WriteHpiArchive(
            *library, work / "game/totala2.hpi",
            {{"maps\\Coast.tnt", mosaico::test::MakeTnt(mosaico::test::Tiles(1, 40))},
             {"sections\\Rock.sct", mosaico::test::MakeSct(mosaico::test::Tiles(41, 10))}});
        WriteHpiArchive(
            *library, work / "game/ccmiss.ccx",
            {{"maps\\Isles.tnt", mosaico::test::MakeTnt(mosaico::test::Tiles(51, 30))}});
        // The user's map: tiles from both archives, a repeat, and two the game never had.
        const Bytes map =
            mosaico::test::MakeTnt({MakeTile(1), MakeTile(2), MakeTile(900), MakeTile(45),
                                    MakeTile(52), MakeTile(2), MakeTile(901), MakeTile(80)});
        const fs::path input = work / "Big Map.ufo";
        WriteHpiArchive(*library, input,
                        {{"maps\\Big Map.tnt", map},
                         {"maps\\Big Map.ota", {'[', 'G', 'l', 'o', 'b', 'a', 'l', ']'}},
                         {"sections\\mine.sct", mosaico::test::MakeSct({MakeTile(7)})},
                         {"second.TNT", mosaico::test::MakeTnt({MakeTile(3), MakeTile(902)})}});

        ProgramFixture f;
        QStringList builtLines;
        QVERIFY(real.firstRun(f, &builtLines));
        QCOMPARE(builtLines,
                 QStringList({Shown(work / "game/totala2.hpi") +
                                  "     |     Number of tiles: 50     |     Uniqe: 50",
                              Shown(work / "game/ccmiss.ccx") +
                                  "     |     Number of tiles: 30     |     Uniqe: 30"}));
        TForm1* form = f.program().form1();
        QVERIFY(fs::exists(f / "crclist.crc"));

        // Every text the two status fields show during a job, in order.
        QStringList steps, results;
        QObject::connect(form->Edit2, &QLineEdit::textChanged,
                         [&](const QString& text) { steps.append(text); });
        QObject::connect(form->Edit3, &QLineEdit::textChanged,
                         [&](const QString& text) { results.append(text); });

        // Compress: tiles 900, 901 and 902 stay raw, the rest become their CRCs.
        const fs::path packed = work / "Big Map.msq";
        f.prompts.openResults = {{Shown(input)}};
        f.prompts.saveResults = {Shown(packed)};
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        QCOMPARE(form->Edit3->text(), QStringLiteral("Done"));
        QCOMPARE(steps, QStringList({"Tile 1", "Tile 2", "Tile 3", "Tile 4", "Tile 5", "Tile 6",
                                     "Tile 7", "Tile 1"}));
        QCOMPARE(results, QStringList({"1 uniqe tiles", "2 uniqe tiles", "3 uniqe tiles",
                                       "Compressing file", "Done"}));
        steps.clear();
        results.clear();
        const auto packedEntries = ReadHpiEntries(*library, packed);
        const std::size_t head = 64 + 40 + 1024, tail = 77;
        QCOMPARE(packedEntries.at("maps\\Big Map.tnt").size(), head + 8 * 7 + 1024 * 2 + tail);
        QCOMPARE(packedEntries.at("second.TNT").size(), head + 8 + 1024 + tail);
        // The result beside "Done": both sizes, the share, the tiles kept raw.
        const QString result = form->Label4->toolTip();
        QVERIFY2(result.startsWith(
                     QStringLiteral("Packed: %1 of %2, ")
                         .arg(SizeText(fs::file_size(packed)), SizeText(fs::file_size(input)))),
                 qPrintable(result));
        QVERIFY2(result.endsWith(QStringLiteral("% saved; 3 tiles stayed in the map.")),
                 qPrintable(result));
        // Under it, the archives the replaced tiles come from, most first.
        QCOMPARE(form->Label6->toolTip(),
                 QStringLiteral("The receiver needs: totala2.hpi (3 tiles), ccmiss.ccx (2)"));
        QCOMPARE(form->Label6->text(), form->Label6->toolTip());

        // Extract: every entry comes back byte for byte. Saved outside the game's folder, the
        // map is offered to be copied there, where the game lists it.
        const fs::path rebuilt = work / "Rebuilt.ufo";
        f.prompts.openResults = {{Shown(packed)}};
        f.prompts.saveResults = {Shown(rebuilt)};
        f.prompts.answers = {BoxAnswer::Ok};
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QCOMPARE(form->Edit3->text(), QStringLiteral("Done"));
        QCOMPARE(steps, QStringList({"Reading data", "Tile 0", "Tile 1", "Tile 2", "Tile 3",
                                     "Tile 4", "Tile 5", "Tile 6", "Tile 0"}));
        QCOMPARE(results, QStringList({"", "Compressing file", "Done",
                                       "Copying into the game's folder", "Done"}));
        QCOMPARE(ReadHpiEntries(*library, rebuilt), ReadHpiEntries(*library, input));
        QCOMPARE(form->Label4->toolTip(),
                 QStringLiteral("Rebuilt: %1, every tile found. Copied into the game's folder.")
                     .arg(SizeText(fs::file_size(rebuilt))));
        QCOMPARE(f.prompts.boxes.size(), 2u);  // the first-run question and the copy
        QCOMPARE(f.prompts.boxes.back().caption, QStringLiteral("Copy into the game?"));
        QCOMPARE(f.prompts.boxes.back().buttons, BoxButtons::OkCancelNever);
        QVERIFY(SameBytes(work / "game/Rebuilt.ufo", rebuilt));

        for (const auto& entry : fs::directory_iterator(f.dir())) {
            QVERIFY(entry.path().filename().string().find("~splittTMP") == std::string::npos);
        }

        // The archive is written with the window answering: a timer due at every turn of the
        // event loop fires while "Compressing file" shows. An extraction's bar climbs from 0 to
        // the bytes of the entries written; a compression's stays where the last map left it.
        {
            QStringList seenWhileWriting;
            QList<int> barWhileWriting;
            QTimer watch;
            watch.setInterval(0);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (form->Edit3->text() != QStringLiteral("Compressing file")) return;
                seenWhileWriting.append(form->Edit3->text());
                barWhileWriting.append(form->ProgressBar1->value());
            });
            watch.start();
            f.prompts.openResults = {{Shown(packed)}};
            f.prompts.saveResults = {Shown(work / "Watched.ufo")};
            // "Don't ask again": the question does not come back in this run or the next.
            f.prompts.answers = {BoxAnswer::Never};
            QTest::mouseClick(form->Button6, Qt::LeftButton);
            QCOMPARE(f.prompts.count(QStringLiteral("Copy into the game?")), 2);
            QVERIFY(!fs::exists(work / "game/Watched.ufo"));
            QVERIFY(!seenWhileWriting.isEmpty());
            std::uint64_t entryBytes = 0;
            for (const auto& [name, bytes] : ReadHpiEntries(*library, input))
                entryBytes += bytes.size();
            QCOMPARE(barWhileWriting.constFirst(), 0);
            QCOMPARE(form->ProgressBar1->maximum(), static_cast<int>(entryBytes));
            QCOMPARE(form->ProgressBar1->value(), static_cast<int>(entryBytes));
            QVERIFY(std::is_sorted(barWhileWriting.begin(), barWhileWriting.end()));

            seenWhileWriting.clear();
            barWhileWriting.clear();
            f.prompts.openResults = {{Shown(input)}};
            f.prompts.saveResults = {Shown(work / "Watched.msq")};
            QTest::mouseClick(form->Button5, Qt::LeftButton);
            QVERIFY(!seenWhileWriting.isEmpty());
            // The last map read, second.TNT, has two tile slots: the bar stays at 1 of 2.
            QCOMPARE(form->ProgressBar1->maximum(), 2);
            for (int value : barWhileWriting) QCOMPARE(value, 1);
            steps.clear();
            results.clear();
        }

        // At the program's own pace the controls are refreshed only now and then, yet the last
        // tile, the last count and the bar's last position still show before each phase's text.
        EventPump::SetInterval(EventPump::kIntervalMs);
        f.prompts.openResults = {{Shown(input)}};
        f.prompts.saveResults = {Shown(work / "Paced.msq")};
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        EventPump::SetInterval(0);
        QCOMPARE(steps.constLast(), QStringLiteral("Tile 1"));
        QCOMPARE(results.mid(results.size() - 3),
                 QStringList({"3 uniqe tiles", "Compressing file", "Done"}));
        QCOMPARE(form->ProgressBar1->value(), 1);
        QVERIFY(SameBytes(work / "Paced.msq", packed));
        steps.clear();
        results.clear();

        // "Keep uniqe tiles" off: every tile becomes a CRC, so 900, 901 and 902 are missing
        // on the way back, known before anything is staged, and no archive is written.
        form->Keepuniqetiles1->trigger();
        const fs::path bare = work / "Bare.msq";
        f.prompts.openResults = {{Shown(input)}, {Shown(bare)}};
        f.prompts.saveResults = {Shown(bare), Shown(work / "Broken.ufo")};
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        // The sender is told that those three are in nobody's archives.
        QVERIFY2(form->Label4->toolTip().endsWith(
                     QStringLiteral("; 0 tiles stayed in the map. 3 tiles were replaced although "
                                    "none of your archives holds them: the receiver can rebuild "
                                    "the map only if their own archives hold those tiles.")),
                 qPrintable(form->Label4->toolTip()));
        results.clear();
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        // The failure stays said as one: the count, not "Done", and what to do next.
        QCOMPARE(results, QStringList({"", "Tiles missing: 3"}));
        QCOMPARE(f.prompts.count(QStringLiteral("Tile missing")), 1);
        QCOMPARE(f.prompts.boxes.back().text,
                 QStringLiteral("Couldn't find all tiles\nYou are missing 3 tiles\n\nAdd the "
                                "archives that hold them with \"Add files to CRC list...\" in "
                                "the File menu, then extract again. No map was written."));
        QCOMPARE(form->Label4->toolTip(), QStringLiteral("No map written: 3 tiles missing."));
        QVERIFY(!fs::exists(work / "Broken.ufo"));

        // The same packed map, its note naming an archive this list lacks: the box says
        // which one to add.
        Bytes noted = mosaico::test::ReadBytes(bare);
        const std::size_t closing = noted.size() - 36;
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) length |= std::size_t{noted[closing - 4 + i]} << (8 * i);
        noted.erase(noted.begin() + static_cast<long>(closing - length),
                    noted.begin() + static_cast<long>(closing));
        const Bytes block = hpi::EncodeNote({{"ccmiss.ccx", 1, 1}, {"Map Pack.ufo", 1, 3}});
        noted.insert(noted.end() - 36, block.begin(), block.end());
        mosaico::test::WriteBytes(work / "Noted.msq", noted);
        f.prompts.openResults = {{Shown(work / "Noted.msq")}};
        f.prompts.saveResults = {Shown(work / "Broken.ufo")};
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QCOMPARE(f.prompts.count(QStringLiteral("Tile missing")), 2);
        QCOMPARE(f.prompts.boxes.back().text,
                 QStringLiteral("Couldn't find all tiles\nYou are missing 3 tiles\n\nThey come "
                                "from Map Pack.ufo, which is not in your CRC list: add it with "
                                "File > Add files to CRC list..., then extract again. No map "
                                "was written."));
        QVERIFY(!fs::exists(work / "Broken.ufo"));

        // A map archive that was never packed, chosen for extraction by mistake, is said to
        // be one, not a count of tiles to hunt for.
        f.prompts.openResults = {{Shown(input)}};
        f.prompts.saveResults = {Shown(work / "Mistake.ufo")};
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        QCOMPARE(f.prompts.count(QStringLiteral("No packed map")), 1);
        QVERIFY(f.prompts.boxes.back().text.startsWith(
            QStringLiteral("Big Map.ufo holds no packed map")));
        QCOMPARE(form->Edit3->text(), QStringLiteral("No packed map"));
        QVERIFY(!fs::exists(work / "Mistake.ufo"));

        // A download cut short: one plain sentence naming the file, and the status fields
        // say nothing of a job that is over.
        {
            const fs::path cut = work / "cut short.msq";
            const auto whole = fs::file_size(packed);
            fs::copy_file(packed, cut);
            fs::resize_file(cut, whole - 200);
            f.prompts.openResults = {{Shown(cut)}};
            f.prompts.saveResults = {Shown(work / "Cut.ufo")};
            QTest::mouseClick(form->Button6, Qt::LeftButton);
            QCOMPARE(f.prompts.boxes.back().caption, QStringLiteral("Mosaico"));
            QCOMPARE(f.prompts.boxes.back().text,
                     QStringLiteral("cut short.msq is incomplete or damaged; ask the sender for "
                                    "it again."));
            QCOMPARE(form->Edit2->text(), QString());
            QCOMPARE(form->Edit3->text(), QString());
            QCOMPARE(form->ProgressBar1->value(), 0);
            QVERIFY(!fs::exists(work / "Cut.ufo"));
        }

        // A restart with the packed map on the command line: the default pair loads and the
        // extraction starts at once, asking only where to save.
        const fs::path again = work / "Again.ufo";
        f.prompts.saveResults = {Shown(again)};
        const std::size_t opensBefore = f.prompts.openRequests.size();
        QVERIFY(f.startAndShow(Shown(packed)));
        QCOMPARE(f.prompts.openRequests.size(), opensBefore);
        QCOMPARE(f.prompts.saveRequests.back().fileName, Shown(work / "Big Map.ufo"));
        QCOMPARE(ReadHpiEntries(*library, again), ReadHpiEntries(*library, input));
        QCOMPARE(f.prompts.count(QStringLiteral("Copy into the game?")), 2);
        QVERIFY(!f.program().form1()->Keepuniqetiles1->isChecked());  // the stored setting
        QVERIFY(!f.unexpectedModal);
    }
};

MOSAICO_APP_TEST_MAIN(SessionTest)
#include "session_test.moc"
