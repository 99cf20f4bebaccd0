/*
 * Tests ControlBus over D-Bus. Each test makes its own ControlBus objects and watches
 * messageReceived with a QSignalSpy. It then broadcasts a message followed by the marker, and
 * reads the names the spies caught. Senders are this process's shared session connection, a second
 * named connection, or a dbus-send child process. The test that runs without a bus stays last,
 * because the warning it expects is printed only once per process.
 */
#include "PrivateSessionBus.h"
#include "common/ControlBus.h"
#include "common/ControlNames.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Two peers on the session bus: "a" on the process's shared connection and "b" on a
// connection of its own, so a message between them really crosses the bus.
class ControlBusTest final : public QObject
{
    Q_OBJECT

private:
    // connectToBus with a fixed name gives back the same connection on each call once it exists,
    // so every test shares the one second connection.
    static QDBusConnection secondConnection()
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("tst_controlbus_second"));
    }

    // Messages from one sender arrive in order: once the marker is in, anything the first
    // message could have caused (a second copy) is in too.
    static const inline QString Marker = QString::fromLatin1(ControlNames::Show);

    // The first argument of each caught signal is the message name, so the result lists names in
    // the order they arrived.
    static QStringList names(const QSignalSpy& spy)
    {
        QStringList result;
        for (const QList<QVariant>& arguments : spy)
            result << arguments.at(0).toString();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "needs a session bus: run the tests under dbus-run-session");
        QVERIFY(secondConnection().isConnected());
    }

    // Adds one row per name in ControlBus::messageNames for each of the two senders, so every name
    // is tried both from the shared connection and from the second one.
    void everyPeerHearsEveryMessageOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sentByA");
        for (const QString& name : ControlBus::messageNames()) {
            QTest::addRow("%s from a", qPrintable(name)) << name << true;
            QTest::addRow("%s from b", qPrintable(name)) << name << false;
        }
    }

    // The sender must hear its own broadcast too, and exactly once: two entries, in the order name
    // then marker, on both spies.
    void everyPeerHearsEveryMessageOnce()
    {
        QFETCH(QString, name);
        QFETCH(bool, sentByA);
        ControlBus a;
        ControlBus b(secondConnection());
        QSignalSpy heardByA(&a, &ControlBus::messageReceived);
        QSignalSpy heardByB(&b, &ControlBus::messageReceived);
        ControlBus& sender = sentByA ? a : b;

        QVERIFY(sender.broadcast(name));
        QVERIFY(sender.broadcast(Marker));

        const QStringList expected{name, Marker};
        // QTRY_COMPARE keeps polling the event loop until the count is reached or its timeout
        // passes. Only after that can the exact lists be compared without racing the delivery.
        QTRY_COMPARE(names(heardByA).size(), 2);
        QTRY_COMPARE(names(heardByB).size(), 2);
        QCOMPARE(names(heardByA), expected);
        QCOMPARE(names(heardByB), expected);
    }

    // Both objects sit on the process's shared connection, so one incoming signal could reach
    // either of them twice. Each must still log the message and the marker once.
    void twoPeersOnOneConnectionHearOnceEach()
    {
        ControlBus first;
        ControlBus second;
        QSignalSpy heardByFirst(&first, &ControlBus::messageReceived);
        QSignalSpy heardBySecond(&second, &ControlBus::messageReceived);

        QVERIFY(first.broadcast(QString::fromLatin1(ControlNames::Down)));
        QVERIFY(first.broadcast(Marker));

        const QStringList expected{QString::fromLatin1(ControlNames::Down), Marker};
        QTRY_COMPARE(names(heardBySecond).size(), 2);
        QTRY_COMPARE(names(heardByFirst).size(), 2);
        QCOMPARE(names(heardByFirst), expected);
        QCOMPARE(names(heardBySecond), expected);
    }

    // dbus-send joins interface and member with a dot, so this emits member lpdprot on interface
    // org.pellmar.Control at path /. It must arrive as the ControlNames::Protect message.
    void aMessageFromAnotherProcessArrives()
    {
        const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        if (dbusSend.isEmpty())
            QSKIP("dbus-send is not installed");
        ControlBus bus;
        QSignalSpy heard(&bus, &ControlBus::messageReceived);

        const int exitCode = QProcess::execute(
            dbusSend, {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                       QStringLiteral("/"), QStringLiteral("org.pellmar.Control.lpdprot")});

        QCOMPARE(exitCode, 0);
        QTRY_COMPARE(heard.size(), 1);
        QCOMPARE(names(heard), QStringList{QString::fromLatin1(ControlNames::Protect)});
    }

    // The wrong member, path and interface are all sent before the marker from one connection.
    // Once the marker is in, anything those could have caused would be in too, so a count of one
    // shows all three were ignored.
    void otherMembersAndPathsAreNotControlMessages()
    {
        ControlBus bus;
        QSignalSpy heard(&bus, &ControlBus::messageReceived);
        QDBusConnection connection = secondConnection();

        // A name outside the known set is refused on sending, and broadcast reports that by
        // returning false.
        QVERIFY(!bus.broadcast(QStringLiteral("lpdother")));
        QVERIFY(connection.send(QDBusMessage::createSignal(QStringLiteral("/"),
                                                           QStringLiteral("org.pellmar.Control"),
                                                           QStringLiteral("lpdother"))));
        QVERIFY(connection.send(QDBusMessage::createSignal(QStringLiteral("/elsewhere"),
                                                           QStringLiteral("org.pellmar.Control"),
                                                           QStringLiteral("lpddown"))));
        QVERIFY(connection.send(QDBusMessage::createSignal(
            QStringLiteral("/"), QStringLiteral("org.example.Other"), QStringLiteral("lpddown"))));
        QVERIFY(connection.send(QDBusMessage::createSignal(
            QStringLiteral("/"), QStringLiteral("org.pellmar.Control"), Marker)));

        QTRY_COMPARE(heard.size(), 1);
        QCOMPARE(names(heard), QStringList{Marker});
    }

    // Last: the notice is given once per process.
    void withoutABusItIsQuietAfterOneNotice()
    {
        // The address points at a socket path that does not exist, so the connection comes back
        // unconnected.
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/pellmar-no-bus"), QStringLiteral("nobus"));
        QVERIFY(!none.isConnected());

        // The first ControlBus on a dead connection must print exactly this warning, and broadcast
        // must return false.
        QTest::ignoreMessage(QtWarningMsg,
                             "No D-Bus session bus: running without control messages");
        ControlBus first(none);
        QVERIFY(!first.isConnected());
        QVERIFY(!first.broadcast(QString::fromLatin1(ControlNames::Show)));

        // From here on, any warning mentioning the session bus fails the test, so the second
        // ControlBus must stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("session bus")));
        ControlBus second(none);
        QVERIFY(!second.broadcast(QString::fromLatin1(ControlNames::Down)));
    }
};

int main(int argc, char* argv[])
{
    // Called before the QCoreApplication exists, and given the command line.
    PrivateSessionBus::enter(argc, argv);
    QCoreApplication app(argc, argv);
    ControlBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controlbus.moc"
