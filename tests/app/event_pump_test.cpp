// The job's event pump: refreshes and lets events through only when its interval has passed.
#include "app/event_pump.hpp"

#include <QTest>

using mosaico::gui::EventPump;

class EventPumpTest : public QObject {
    Q_OBJECT
  private slots:
    // A job ticking every millisecond for 100 ms pumps three times, at 30, 60 and 90; the
    // refresh always comes just before the events.
    void pumpsOncePerInterval() {
        EventPump::SetInterval(EventPump::kIntervalMs);
        std::int64_t now = 0;
        QStringList calls;
        EventPump pump([&] { calls.append(QStringLiteral("refresh %1").arg(now)); },
                       [&] { return now; }, [&] { calls.append(QStringLiteral("events")); });
        int pumped = 0;
        for (; now < 100; ++now) pumped += pump.tick() ? 1 : 0;
        QCOMPARE(pumped, 3);
        QCOMPARE(calls, QStringList({"refresh 30", "events", "refresh 60", "events", "refresh 90",
                                     "events"}));
    }

    // Time spent in the events (a menu being drawn, say) starts the next interval afresh,
    // and pump() goes through at once whatever the clock says.
    void intervalStartsAfterTheEvents() {
        EventPump::SetInterval(EventPump::kIntervalMs);
        std::int64_t now = 0;
        int events = 0;
        EventPump pump(
            {}, [&] { return now; },
            [&] {
                ++events;
                now += 100;
            });
        pump.pump();
        QCOMPARE(now, 100);
        now += EventPump::kIntervalMs - 1;
        QVERIFY(!pump.tick());
        now += 1;
        QVERIFY(pump.tick());
        QCOMPARE(events, 2);
    }

    // Interval 0, as the window tests set it: every tick pumps.
    void zeroIntervalPumpsEveryTick() {
        EventPump::SetInterval(0);
        int events = 0;
        EventPump pump(
            {}, [] { return std::int64_t{5}; }, [&] { ++events; });
        for (int i = 0; i < 4; ++i) QVERIFY(pump.tick());
        QCOMPARE(events, 4);
        EventPump::SetInterval(EventPump::kIntervalMs);
    }
};

QTEST_GUILESS_MAIN(EventPumpTest)
#include "event_pump_test.moc"
