#pragma once

#include <QMainWindow>
#include <QStringList>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class ServerCore;

// The main window: a view of the server core with the operator's commands.
class TForm1 final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    explicit TForm1(ServerCore& core, const QStringList& arguments, QWidget* parent = nullptr);
    ~TForm1() override;

    // The start-up sequence; false when the listener failed and the rest was skipped.
    bool FormCreate();
    // The way out, run while the window goes.
    void FormDestroy();

    bool hideFlag() const { return m_hideFlag; }
    bool protectFlag() const { return m_protectFlag; }
    QString serviceStatus() const { return m_serviceStatus; }

private:
    void buildControls();
    void rebuildPrinters();
    void rebuildJobs();
    void rebuildConnections();

    ServerCore& m_core;
    QStringList m_arguments;
    bool m_hideFlag = false;
    bool m_protectFlag = false;
    QString m_serviceStatus;

    QListWidget* ListBox1 = nullptr;
    QListWidget* ListBox2 = nullptr;
    QListWidget* ListBox3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
};
