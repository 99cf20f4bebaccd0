/*
 * Tests WindowPlacement::fitted on frame and screen rectangles. It then starts a Server window
 * under a 1.5 scale factor and checks that the frame lies inside the primary screen's available
 * area without the central widget shrinking.
 */
#include "UiTestSupport.h"

#include "ui/WindowPlacement.h"

#include <QScreen>

using namespace UiTest;

// The main window on a screen scaled to 150 %, where its first place would reach past the
// screen's edges.
class PlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void fitted_data();
    void fitted();
    void windowFullyOnAScaledScreen();
};

void PlacementTest::fitted_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1920, 1040);
    QTest::addRow("fits: stays") << QRect(303, 197, 460, 400) << screen << QPoint(303, 197);
    // A 460x400 frame inside 640x480 moves to 640 - 460 = 180 and 480 - 400 = 80.
    QTest::addRow("past the right and bottom edges")
        << QRect(303, 197, 460, 400) << QRect(0, 0, 640, 480) << QPoint(180, 80);
    QTest::addRow("exactly fits") << QRect(180, 80, 460, 400) << QRect(0, 0, 640, 480)
                                  << QPoint(180, 80);
    QTest::addRow("before the left and top edges")
        << QRect(-50, -10, 460, 400) << screen << QPoint(0, 0);
    // Only x moves, to the screen's left edge 1920; the bottom, 197 + 400 = 597, is still above 30
    // + 570 = 600.
    QTest::addRow("second screen with a panel")
        << QRect(303, 197, 460, 400) << QRect(1920, 30, 800, 570) << QPoint(1920, 197);
    // A frame larger than the screen goes to the screen's top left corner.
    QTest::addRow("larger than the screen: top left on it")
        << QRect(303, 197, 460, 400) << QRect(0, 0, 400, 300) << QPoint(0, 0);
}

void PlacementTest::fitted()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    QCOMPARE(WindowPlacement::fitted(frame, available), expected);
}

void PlacementTest::windowFullyOnAScaledScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 1.5);
    Server server(settingsFor({}), {"open"});
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect available = screen->availableGeometry();
    QVERIFY2(available.contains(form.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                            .arg(form.frameGeometry().x())
                            .arg(form.frameGeometry().y())
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    // Only moved, never made smaller: the panes keep their layout.
    QCOMPARE(form.centralWidget()->size(), QSize(444, 325));
    // The window must not stay at 303,197, the place the fitted rows start from.
    QVERIFY(form.pos() != QPoint(303, 197));
}

// QT_SCALE_FACTOR has to be set before QApplication is built, so this file has its own main
// instead of QTEST_MAIN.
int main(int argc, char* argv[])
{
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    PlacementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
