// Starts the real program, the way a user does, in a private program folder
// with a fake adb and private XDG folders.
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Each test runs the real binary from a FakeProgramFolder, with private data, runtime and home
// folders. TearDown kills every process started here and any background daemon that the fake adb
// recorded.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copy makes the program run from the private folder, next to the fake adb.
        ASSERT_TRUE(QFile::copy(TARNPC_BINARY, folder.path() + "/tarnpc"));
        // start-server leaves a daemon behind that holds our descriptors if
        // they leak into children, as a real adb server would.
        folder.write_adb(fake_adb_answering_version(
            "if [ \"$1\" = start-server ]; then\n"
            "  sleep 30 >/dev/null 2>&1 &\n"
            "  echo $! >> \"$(dirname \"$0\")/daemons\"\n"
            "  echo '* daemon started successfully'\n"
            "fi\n"));
        // Starting from the system environment keeps PATH and similar variables; the overrides
        // below then send every per-user path into temporary folders.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data_home.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("HOME", data_home.path());
        // The offscreen platform lets the window open without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    void TearDown() override
    {
        // Each started process is killed and waited for, so none outlives the fixture.
        for (auto &p : running) {
            p->kill();
            p->waitForFinished();
        }
        // Each line holds a PID that the fake adb's start-server branch appended. A missing file
        // or a blank line gives toInt() 0 and is skipped.
        for (const QByteArray &pid : read_file(folder.path() + "/daemons").split('\n'))
            if (pid.toInt() > 0)
                ::kill(pid.toInt(), SIGKILL);
    }
    QProcess *start(const QStringList &args = {})
    {
        running.push_back(std::make_unique<QProcess>());
        QProcess *p = running.back().get();
        p->setProcessEnvironment(env);
        // The program's stderr goes to the test output, while stdout stays captured by QProcess.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(folder.path() + "/tarnpc", args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    QString log_path() const { return data_home.path() + "/TarnWatch/tarnpc.log"; }
    // The window counts as reached once the fake adb has been called with exactly the single
    // argument "start-server" at least `starts` times. The count covers every run since the calls
    // file was last removed.
    bool reached_window(int starts = 1) const
    {
        int n = 0;
        for (const QStringList &call : folder.calls())
            n += call == QStringList{"start-server"};
        return n >= starts;
    }
    QStringList log_lines() const
    {
        // The marker bytes are removed before decoding. Splitting on CRLF leaves an empty entry
        // after the final terminator, and removeAll drops it.
        QByteArray bytes = read_file(log_path());
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        QStringList lines = QString::fromUtf8(bytes).split("\r\n");
        lines.removeAll(QString());
        return lines;
    }

    FakeProgramFolder folder;
    QTemporaryDir data_home, runtime;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(StartupTest, FirstStartMakesFolderAndLogSecondCopyEndsSilently)
{
    // The folder must not exist yet, so finding it later proves the first start created it.
    ASSERT_FALSE(QDir(data_home.path() + "/TarnWatch").exists());
    QProcess *first = start();
    ASSERT_TRUE(wait_until([&] { return reached_window(); }, 20000));

    const QByteArray log = read_file(log_path());
    ASSERT_TRUE(log.startsWith("\xEF\xBB\xBF")) << log.toStdString();
    ASSERT_FALSE(log_lines().isEmpty());
    // A first line must look like "12:34:56.789 [Info]  Started, Version 1.0.6": milliseconds
    // after the time, and two spaces after the level tag.
    EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d\d\d \[Info\]  Started, Version 1\.0\.6$)")
                    .match(log_lines().first()).hasMatch()) << log_lines().first().toStdString();
    for (const char *sub : {"Cookies", "Downloads", "Upgrades"})
        EXPECT_TRUE(QDir(data_home.path() + "/TarnWatch/" + sub).exists()) << sub;

    // The modification time is recorded so the second copy can be shown not to have touched the
    // log at all.
    const QDateTime stamp = QFileInfo(log_path()).lastModified();
    QProcess *second = start();
    // The second copy must find the first one running and exit by itself with code 0 within 10 s.
    ASSERT_TRUE(second->waitForFinished(10000)) << "the second copy kept running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(read_file(log_path()), log) << "the second copy touched the log";
    EXPECT_EQ(QFileInfo(log_path()).lastModified(), stamp);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(StartupTest, LockDiesWithTheProcessEvenWithDaemonsLeftBehind)
{
    QProcess *first = start();
    ASSERT_TRUE(wait_until([&] { return reached_window(1); }, 20000));
    // kill() sends SIGKILL, so the program runs no cleanup. Only the process ending can release
    // the lock.
    first->kill();
    first->waitForFinished();
    // The fake adb server still runs; it must not have inherited the lock.
    start();
    // A second start-server call shows that the new copy got past the lock and opened its window.
    EXPECT_TRUE(wait_until([&] { return reached_window(2); }, 20000)) << "the next start did not open";
}

TEST_F(StartupTest, EachRunStartsWithAnEmptyLog)
{
    // The log from an earlier run is pre-seeded; the new run must replace it, not append to it.
    write_file(log_path(), "\xEF\xBB\xBFold run line\r\n");
    start();
    ASSERT_TRUE(wait_until([&] { return reached_window(); }, 20000));
    EXPECT_FALSE(read_file(log_path()).contains("old run line"));
    EXPECT_TRUE(read_file(log_path()).startsWith("\xEF\xBB\xBF"));
}

// Nothing but the single "-debug" switch may open the debugging port: it
// would let any local process drive the page and, through it, the watch.
TEST_F(StartupTest, DebuggingPortStaysClosedWithoutTheSwitch)
{
    // The environment variables and the argument all ask for port 9000. None of them is the exact
    // "-debug" switch.
    env.insert("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:9000");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--remote-debugging-port=9000");
    start({"--remote-debugging-port=9000"});
    ASSERT_TRUE(wait_until([&] { return reached_window(); }, 20000));
    // No signal tells when the web engine is up, so a fixed 3 s wait is used before probing.
    QThread::msleep(3000); // the engine is up by now
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", 9000);
    // A connection that does not succeed within 2 s counts as a closed port.
    EXPECT_FALSE(probe.waitForConnected(2000)) << "something listens on 9000";
}

TEST_F(StartupTest, DebugLinesOnlyWithTheSingleExactSwitch)
{
    // Debug lines must appear only for the exact single argument "-debug". An extra argument or a
    // different case must not enable them.
    const struct { QStringList args; bool debug; } cases[] = {
        {{"-debug"}, true},
        {{}, false},
        {{"-debug", "x"}, false},
        {{"-Debug"}, false},
    };
    for (const auto &c : cases) {
        // Removing the calls file resets the start-server count, so reached_window waits for this
        // run and not a previous one.
        QFile::remove(folder.path() + "/calls");
        QProcess *p = start(c.args);
        ASSERT_TRUE(wait_until([&] { return reached_window(); }, 20000));
        // start-server's answer is logged at Debug level after it returns.
        wait_until([&] { return read_file(log_path()).contains("daemon started"); }, 2000);
        const QByteArray log = read_file(log_path());
        EXPECT_EQ(log.contains("[Debug] <* daemon started successfully"), c.debug) << c.args.join(' ').toStdString();
        // The copy is killed before the next case; otherwise the single-instance check would make
        // the next start exit.
        p->kill();
        p->waitForFinished();
    }
}

} // namespace
