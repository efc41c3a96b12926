/*
 * Tests that parse_proc_net_tcp reads /proc/net/tcp rows and that get_port_owner_path finds the
 * executable behind a local listener. FakeProc builds a private /proc tree under a temporary
 * folder: net/tcp holds the table, and each pid folder gets an exe link plus fd links named
 * socket:[inode]. The lookup is pointed at that root instead of the real /proc. One test also
 * checks the real /proc, using a listener the test opens itself.
 */
#include "adb/daemon_locate.h"
#include "log/logger.h"
#include "platform/proc_net.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// This header line must not be mistaken for a row.
const char header[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row of /proc/net/tcp as the kernel prints it on a little-endian machine.
QByteArray row(int sl, const char *local, const char *remote, const char *state, int inode)
{
    // The fields follow the kernel layout. sl is right-aligned in four columns, and the addresses
    // are hex address:port pairs, exactly as the tests pass them.
    return QStringLiteral("%1: %2 %3 %4 00000000:00000000 00:00000000 00000000     0        0 %5 1 0000000000000000 100 0 0 10 0\n")
        .arg(sl, 4).arg(local, remote, state).arg(inode).toLatin1();
}

// A /proc of our own: the table plus processes owning socket inodes.
class FakeProc {
public:
    explicit FakeProc(const QByteArray &table) { write_file(root() + "/net/tcp", header + table); }
    void process(int pid, const QString &exe, const QList<int> &inodes)
    {
        QDir().mkpath(root() + QStringLiteral("/%1/fd").arg(pid));
        if (!exe.isEmpty())
            QFile::link(exe, root() + QStringLiteral("/%1/exe").arg(pid));
        // Links start at fd 3, after the standard streams, and are numbered upward.
        int fd = 3;
        for (int inode : inodes)
            QFile::link(QStringLiteral("socket:[%1]").arg(inode), root() + QStringLiteral("/%1/fd/%2").arg(pid).arg(fd++));
    }
    QString root() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

TEST(ProcNetTcp, ParsesRowsAndSkipsJunk)
{
    // The garbage line between the two rows must be skipped without dropping the rows around it.
    const QByteArray text = QByteArray(header) + row(0, "0100007F:13AD", "00000000:0000", "0A", 4242)
                            + "garbage line\n" + row(1, "0200A8C0:0050", "0100007F:9C40", "01", 7);
    const QList<TcpRow> rows = parse_proc_net_tcp(text);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(dotted_address(rows[0].local_addr), "127.0.0.1");
    EXPECT_EQ(rows[0].local_port, 5037);
    EXPECT_EQ(rows[0].state, 0x0A);
    EXPECT_EQ(rows[0].inode, 4242u);
    EXPECT_EQ(dotted_address(rows[1].local_addr), "192.168.0.2");
    EXPECT_EQ(rows[1].remote_port, 40000);
}

TEST(PortOwner, WhichListenerCounts)
{
    const struct {
        const char *name;
        QByteArray table;
        QString expected;
    } cases[] = {
        {"loopback listener", row(0, "0100007F:13AD", "00000000:0000", "0A", 11), "/opt/a/adb"},
        {"wildcard listener", row(0, "00000000:13AD", "00000000:0000", "0A", 22), "/opt/b/adb"},
        {"LAN address is not ours", row(0, "0200A8C0:13AD", "00000000:0000", "0A", 33), ""},
        {"connected, not listening", row(0, "0100007F:13AD", "0100007F:9C40", "01", 11), ""},
        {"other port", row(0, "0100007F:13AE", "00000000:0000", "0A", 11), ""},
        // Rows are taken in address order, so 127.0.0.1 decides over 0.0.0.0
        // whatever order the kernel lists them in.
        {"two matches, the later address wins",
         row(0, "0100007F:13AD", "00000000:0000", "0A", 11) + row(1, "00000000:13AD", "00000000:0000", "0A", 22),
         "/opt/a/adb"},
        {"later match without a readable path empties the result",
         row(0, "00000000:13AD", "00000000:0000", "0A", 22) + row(1, "0100007F:13AD", "00000000:0000", "0A", 44), ""},
        {"socket owned by nobody visible", row(0, "0100007F:13AD", "00000000:0000", "0A", 99), ""},
    };
    for (const auto &c : cases) {
        FakeProc proc(c.table);
        // Pid 100 holds inodes 5 and 11, pid 200 holds 22, and pid 300 holds 44 but has no exe
        // link. Inode 99 belongs to no process.
        proc.process(100, "/opt/a/adb", {5, 11});
        proc.process(200, "/opt/b/adb", {22});
        proc.process(300, "", {44}); // another user's process: no exe link
        EXPECT_EQ(get_port_owner_path(5037, proc.root()), c.expected) << c.name;
    }
}

TEST(PortOwner, FindsOurOwnListenerOnTheRealSystem)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, so the listener that is found belongs to this test
    // process.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    EXPECT_EQ(get_port_owner_path(server.serverPort()), QFileInfo("/proc/self/exe").canonicalFilePath());
    EXPECT_EQ(get_process_path(QCoreApplication::applicationPid()), QFileInfo("/proc/self/exe").canonicalFilePath());
    // A pid this large is expected to be absent, so the path comes back empty.
    EXPECT_EQ(get_process_path(0x7ffffff0), QString());
}

TEST(PortOwner, MissingTableIsLoggedAndEmpty)
{
    TempDataHome home;
    QTemporaryDir empty;
    EXPECT_EQ(get_port_owner_path(5037, empty.path()), QString());
    const QStringList lines = home.log_lines();
    ASSERT_EQ(lines.size(), 1);
    // An unreadable table gives an empty result and exactly one Error line naming the file.
    EXPECT_TRUE(lines[0].mid(13).startsWith("[Error] IOError: cannot read " + empty.path() + "/net/tcp: "));
}

} // namespace
