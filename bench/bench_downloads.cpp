// Digests and downloads, each against the plain tool doing the same work in
// the same run:
//  - sha1_of_file / md5_of_file on a 1 GiB file against sha1sum / md5sum
//    (throughput ratio: ours / theirs, higher is better);
//  - a 200 MiB download from a local server through the engine, polled with
//    AriaTellStatus every 100 ms, against aria2c fetching it directly
//    (wall-time ratio: ours / direct, lower is better).
// Usage: build/bench/bench_downloads [MiB for the digest file] [MiB to download]
#include "adb/daemon_locate.h"
#include "http_fixture.h"
#include "platform/paths.h"
#include "shell/helpers.h"
#include "test_support.h"
#include "update/aria2_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

double seconds(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e9;
}

void run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(-1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 digest_mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const qint64 download_mib = argc > 2 ? std::atoll(argv[2]) : 200;
    QTemporaryDir dir;
    TempDataHome home;

    {
        const QString file = dir.path() + "/big.bin";
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const QByteArray block = HttpFixture::pattern(1 << 20);
        for (qint64 i = 0; i < digest_mib; ++i)
            f.write(block);
        f.close();
        run("sha1sum", {file}); // warm the page cache for both sides
        const double ours_sha1 = seconds([&] { sha1_of_file(file); });
        const double their_sha1 = seconds([&] { run("sha1sum", {file}); });
        const double ours_md5 = seconds([&] { md5_of_file(file); });
        const double their_md5 = seconds([&] { run("md5sum", {file}); });
        std::printf("sha1 of %lld MiB: ours %.0f MiB/s, sha1sum %.0f MiB/s, ratio %.2f\n", digest_mib,
                    digest_mib / ours_sha1, digest_mib / their_sha1, their_sha1 / ours_sha1);
        std::printf("md5  of %lld MiB: ours %.0f MiB/s, md5sum %.0f MiB/s, ratio %.2f\n", digest_mib,
                    digest_mib / ours_md5, digest_mib / their_md5, their_md5 / ours_md5);
        QFile::remove(file);
    }

    if (!get_port_owner_path(6801).isEmpty()) {
        std::fprintf(stderr, "port 6801 is taken; skipping the download comparison\n");
        return 0;
    }
    const qint64 size = download_mib << 20;
    HttpFixture server([&](const HttpRequest &) {
        HttpReply reply;
        reply.generated_size = size;
        return reply;
    });
    const QString url = QString::fromLatin1(server.url("/fw.zip"));
    const double direct = seconds([&] {
        run("aria2c", {"-q", "-d", dir.path() + "/direct", url});
    });

    QFile::link("/usr/bin/aria2c", dir.path() + "/tarnpc_downloader");
    set_program_folder(dir.path());
    const double ours = seconds([&] {
        AriaStartEngine();
        const QString gid = AriaAddUri(url, dir.path() + "/engine");
        while (AriaTellStatus(gid).status != "complete")
            QThread::msleep(100);
    });
    AriaShutdown();
    std::printf("download of %lld MiB: through the engine %.2f s, aria2c directly %.2f s, ratio %.2f\n",
                download_mib, ours, direct, ours / direct);
    return 0;
}
