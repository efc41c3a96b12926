// The simulated watch, through Debian's real adb client and server.
#include "sim_support.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// The sim recognises any shell command that begins with "am startservice". On seeing one it marks
// its command service as started, so the component named after it is never matched.
const QByteArray start_service_cmd =
    "am startservice -n com.qorv.tn.updateclient/com.qorv.tn.updateclient.UpdateService";

// Each test gets its own PrivateAdbServer and plugs simulated watches into it through plugged();
// the watch objects it returns own the simulator processes.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!adb.running())
            GTEST_SKIP() << "an adb server of someone else's is running";
    }
    // A watch with these switches, plugged in and with the forward set.
    std::unique_ptr<SimWatch> plugged(const QStringList &switches = {})
    {
        auto watch = std::make_unique<SimWatch>(switches);
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. On
        // failure the test goes on with this watch, and the devices listing is printed to show
        // what the server saw.
        EXPECT_TRUE(watch->started());
        EXPECT_TRUE(watch->plug(adb)) << adb.adb({"devices"}).toStdString();
        // Host port 5038 is forwarded to the watch's tcp:5928, where the sim accepts
        // command-service streams; exchange_on_5038 depends on it. The forward's output is not
        // checked.
        adb.adb({"-s", watch->serial(), "forward", "tcp:5038", "tcp:5928"});
        return watch;
    }
    PrivateAdbServer adb;
};

TEST_F(SimTest, ListedAsADeviceAndAnswersGetprop)
{
    auto watch = plugged();
    // A listed device line is serial, tab, state word and newline; a watch in any state other than
    // "device" fails this check.
    EXPECT_TRUE(adb.adb({"devices"}).contains(watch->serial() + "\tdevice\n"));
    const QString props = adb.adb({"-s", watch->serial(), "shell", "getprop"});
    EXPECT_TRUE(props.contains("[ro.product.brand]: [TARN]\n")) << props.toStdString();
    // The sim answers every command starting with "am startservice" with the same fixed Intent
    // line.
    EXPECT_TRUE(adb.adb({"-s", watch->serial(), "shell", QString::fromLatin1(start_service_cmd)})
                    .startsWith("Starting service: Intent"));
}

TEST_F(SimTest, CommandServiceBehindTheForward)
{
    auto watch = plugged();
    bool closed = false;
    // The sim queues its reply and then a close after it, so a working service always ends the
    // stream itself.
    EXPECT_EQ(exchange_on_5038("<TNCMD>protocol-version</TNCMD>", 5000, &closed), "<TNRES>1</TNRES>");
    EXPECT_TRUE(closed) << "the service closes after its reply";

    // A non-ASCII name and an escaped quote check that the JSON bytes come back exactly as
    // written.
    const QByteArray settings = R"({"nick":"名\"字","sex":"0"})";
    EXPECT_EQ(exchange_on_5038("<TNCMD>write-settings " + settings + "</TNCMD>", 5000), "<TNRES>OK</TNRES>");
    EXPECT_EQ(exchange_on_5038("<TNCMD>read-settings</TNCMD>", 5000), "<TNRES>" + settings + "</TNRES>");
    // The sim refuses any text that QJsonDocument does not parse as a JSON object, and keeps the
    // old settings.
    EXPECT_EQ(exchange_on_5038("<TNCMD>write-settings not json</TNCMD>", 5000), "<TNRES>BAD-SETTINGS</TNRES>");
    EXPECT_EQ(exchange_on_5038("<TNCMD>activate 13800000000</TNCMD>", 5000), "<TNRES>OK</TNRES>");
    // Nothing has been pushed into this watch's push folder, so flash finds no qorvupdate.zip
    // there.
    EXPECT_EQ(exchange_on_5038("<TNCMD>flash</TNCMD>", 5000), "<TNRES>NO-UPDATE-FILE</TNRES>");
}

TEST_F(SimTest, PushArrivesByteForByteThenFlashIsAccepted)
{
    auto watch = plugged();
    QTemporaryDir dir;
    // The buffer is 5 MiB, which is exactly 1310720 quint32 words for fillRange. The fixed seed
    // makes every run push the same bytes.
    QByteArray data(5 * 1024 * 1024, '\0');
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    // The space in the host file name checks that adb is given the path unsplit.
    write_file(dir.path() + "/fw file.zip", data);

    int rc = -1;
    const QString out = adb.adb({"-s", watch->serial(), "push", dir.path() + "/fw file.zip", "/sdcard/qorvupdate.zip"}, &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("1 file pushed")) << out.toStdString();
    // The sim writes into "qorvupdate.zip.part" and renames it only on DONE. This file therefore
    // exists only after a finished push, and the hashes show no byte was lost.
    EXPECT_EQ(QCryptographicHash::hash(read_file(watch->push_dir() + "/qorvupdate.zip"), QCryptographicHash::Sha1),
              QCryptographicHash::hash(data, QCryptographicHash::Sha1));
    EXPECT_EQ(exchange_on_5038("<TNCMD>flash</TNCMD>", 5000), "<TNRES>OK</TNRES>");
}

TEST_F(SimTest, ServiceFaults)
{
    // Expected results per fault. refuse: the sim closes the stream on open. fail: it sends a bare
    // FAIL and closes. close: it closes with no reply. hang: it keeps the stream open and silent.
    // The 1500 ms timeout keeps the hang case short.
    const struct { const char *fault; QByteArray reply; bool closes; } cases[] = {
        {"refuse", "", true},
        {"fail", "FAIL", true},
        {"close", "", true},
        {"hang", "", false},
    };
    for (const auto &c : cases) {
        // Faults are fixed when the simulator starts, so each case needs a fresh watch.
        auto watch = plugged({"--service-fault", c.fault});
        bool closed = false;
        EXPECT_EQ(exchange_on_5038("<TNCMD>protocol-version</TNCMD>", 1500, &closed), c.reply) << c.fault;
        EXPECT_EQ(closed, c.closes) << c.fault;
    }
}

TEST_F(SimTest, BrandProtocolAndLateService)
{
    {
        // The inner scope destroys this watch before the next one is plugged, so the later
        // exchanges can only reach the second watch.
        auto watch = plugged({"--brand", "Other", "--protocol", "2"});
        EXPECT_TRUE(adb.adb({"-s", watch->serial(), "shell", "getprop"}).contains("[ro.product.brand]: [Other]"));
        EXPECT_EQ(exchange_on_5038("<TNCMD>protocol-version</TNCMD>", 5000), "<TNRES>2</TNRES>");
    }
    // With this switch the sim refuses tcp:5928 until a shell "am startservice" arrives. The first
    // exchange therefore gets no bytes and a closed stream; after the start command the same
    // forward answers.
    auto watch = plugged({"--service-needs-start"});
    bool closed = false;
    EXPECT_EQ(exchange_on_5038("<TNCMD>protocol-version</TNCMD>", 5000, &closed), "");
    EXPECT_TRUE(closed);
    adb.adb({"-s", watch->serial(), "shell", QString::fromLatin1(start_service_cmd)});
    EXPECT_EQ(exchange_on_5038("<TNCMD>protocol-version</TNCMD>", 5000), "<TNRES>1</TNRES>");
}

TEST_F(SimTest, PushFaults)
{
    QTemporaryDir dir;
    // The 1 MiB file is larger than the 256 KiB after which the drop fault aborts, so the dropped
    // push is cut off partway through.
    write_file(dir.path() + "/fw.zip", QByteArray(1024 * 1024, 'x'));
    // drop aborts the whole adb connection mid-push. refuse lets the data flow but opens no file,
    // so DONE is answered with FAIL. slow-ms delays each sync write acknowledgement by 5 ms and
    // must still succeed.
    const struct { const char *fault; bool ok; } cases[] = {
        {"--push-fault=drop", false},
        {"--push-fault=refuse", false},
        {"--slow-ms=5", true},
    };
    for (const auto &c : cases) {
        auto watch = plugged({c.fault});
        int rc = -1;
        const QString out = adb.adb({"-s", watch->serial(), "push", dir.path() + "/fw.zip", "/sdcard/qorvupdate.zip"}, &rc);
        EXPECT_EQ(rc == 0, c.ok) << c.fault << ": " << out.toStdString();
        // The final name appears only after finish_file renames the .part file, so failed pushes
        // leave nothing under it.
        EXPECT_EQ(QFile::exists(watch->push_dir() + "/qorvupdate.zip"), c.ok) << c.fault;
    }
}

TEST_F(SimTest, UnpluggingRemovesTheDevice)
{
    // After 1500 ms the sim stops listening and aborts its adb connections. The server then drops
    // it from the listing, which is polled for up to 15 s.
    auto watch = plugged({"--disappear-after-ms", "1500"});
    EXPECT_TRUE(wait_until([&] { return !adb.adb({"devices"}).contains(watch->serial() + "\tdevice"); }, 15000))
        << adb.adb({"devices"}).toStdString();
}

} // namespace
