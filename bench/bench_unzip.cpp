// Unpacking a client package with unzip_upgrade against `unzip` of the same
// file, as a wall-time ratio (median of 5).
// Usage: build/bench/bench_unzip [MiB]
#include "http_fixture.h"
#include "platform/paths.h"
#include "test_support.h"
#include "update/upgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <zip.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 100;
    TempDataHome home;
    // The Upgrades folder is created under the temporary data home before unzip_upgrade runs.
    QDir().mkpath(get_data_folder() + "/Upgrades");
    QTemporaryDir dir;
    const QByteArray package = QFile::encodeName(dir.path() + "/pkg.zip");
    {
        // Four files of text-like data, deflated as installers usually are.
        const QByteArray data = HttpFixture::pattern((mib << 20) / 4);
        int error = 0;
        zip_t *z = zip_open(package.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // Each entry holds a quarter of the requested size, so four entries add up to mib MiB
        // uncompressed. For example, 100 gives four 25 MiB entries.
        for (int i = 0; i < 4; ++i) {
            // With freep set to 0, libzip does not free the buffer. `data` must therefore stay
            // alive until zip_close writes the archive, as it does in this block.
            zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
            zip_file_add(z, QByteArray("part" + QByteArray::number(i) + ".bin").constData(), src, 0);
        }
        zip_close(z);
    }
    std::vector<double> ours, theirs;
    QElapsedTimer t;
    for (int round = 0; round < 5; ++round) {
        t.start();
        // An empty result from unzip_upgrade ends the benchmark with status 1.
        if (unzip_upgrade(QFile::decodeName(package)).isEmpty())
            return 1;
        ours.push_back(t.nsecsElapsed() / 1e9);
        t.start();
        // -o overwrites without asking, so each round after the first unpacks over the same out
        // folder.
        QProcess::execute("unzip", {"-o", "-q", QFile::decodeName(package), "-d", dir.path() + "/out"});
        theirs.push_back(t.nsecsElapsed() / 1e9);
    }
    // With five sorted samples, index 2 is the median of each side.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("unpacking %lld MiB: unzip_upgrade %.3f s, unzip %.3f s, ratio %.2f (median of 5)\n", mib, ours[2],
                theirs[2], ours[2] / theirs[2]);
    return 0;
}
