// A simulated TarnWatch. It listens on a loopback port and speaks the adb
// transport well enough for the real adb server after
// `adb connect 127.0.0.1:PORT`: shell commands (getprop, am startservice),
// the watch's command service on tcp:5928, and sync for `adb push`.
// Switches make it misbehave the ways real watches do.
#include "adb_wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <memory>

using namespace adbwire;

namespace {

// main parses these once. Every Transport reads them through a const reference, and main keeps
// them alive for the whole run.
struct Options {
    QString brand = QStringLiteral("TARN");
    QString protocol = QStringLiteral("1");
    // Filled from --prop; these entries are inserted after the built-in properties and replace any
    // with the same key.
    QMap<QString, QString> props;
    // Only the starting value; main copies it into WatchState, and write-settings changes only the
    // copy.
    QByteArray settings;
    QString push_dir;
    bool service_needs_start = false;
    QString service_fault; // refuse, hang, fail, close
    QString push_fault;    // drop, refuse
    // Milliseconds to hold back each sync write acknowledgement; 0 acknowledges at once.
    int slow_ms = 0;
    // -1, the default, means the watch never disappears.
    int disappear_after_ms = -1;
};

// What the watch remembers across connections.
struct WatchState {
    // Set by a shell "am startservice". It lives in WatchState, so a start on one connection lets
    // later tcp:5928 opens succeed.
    bool service_started = false;
    QByteArray settings;
    // Set by "activate X" and cleared by "deactivate"; nothing else in the simulator reads it.
    QString activated_for;
};

// Four bytes, low byte first: le32(1) gives 01 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    qToLittleEndian<quint32>(v, out.data());
    return out;
}

// A sync packet is a four-byte id, a little-endian payload length and the payload;
// sync_packet("FAIL", "abc") is 11 bytes.
QByteArray sync_packet(const char *id, const QByteArray &payload)
{
    return QByteArray(id, 4) + le32(quint32(payload.size())) + payload;
}

// One adb stream. `local` is the id the sim gave it and `remote` is the host's id; every message
// about the stream carries both.
struct Stream {
    enum Kind { Shell, Command, Sync } kind = Shell;
    quint32 local = 0, remote = 0;
    QByteArray in;
    // Output waits here in chunks no larger than the host's maximum payload, and is sent one chunk
    // at a time.
    QList<QByteArray> out;
    // True from sending a WRTE until the host's OKAY for it; while it is set, nothing more is sent
    // on the stream.
    bool awaiting_okay = false;
    // When set, the stream is closed and forgotten as soon as `out` is empty and no
    // acknowledgement is pending.
    bool close_when_flushed = false;
    // sync: the file being received
    std::unique_ptr<QFile> file;
    // Only the last path component of the pushed file's target path.
    QString file_name;
    qint64 received = 0;
};

// One Transport serves one TCP connection from the adb server. It becomes the socket's parent and
// deletes itself on disconnect. The Options and WatchState it refers to belong to main and outlive
// it.
class Transport : public QObject {
public:
    Transport(QTcpSocket *socket, const Options &options, WatchState &watch)
        : socket_(socket)
        , options_(options)
        , watch_(watch)
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Transport::read);
        // A dropped or closed connection deletes the transport; main's QPointer entries then
        // become null.
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    // abort() closes the connection at once and discards unsent data, as an unplugged cable would.
    void drop() { socket_->abort(); }

private:
    void send(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data = QByteArray())
    {
        // encode() adds the header's length, byte sum and inverted command, then the payload.
        socket_->write(encode(Message{command, arg0, arg1, data}));
    }

    void read()
    {
        // Bytes accumulate in buffer_, so a message split across several reads is handled once it
        // is complete.
        buffer_ += socket_->readAll();
        Message m;
        bool bad = false;
        while (take(buffer_, m, bad))
            handle(m);
        // take() stops at a bad header and never skips past it, so the connection is aborted
        // instead.
        if (bad)
            socket_->abort();
    }

    void handle(const Message &m)
    {
        switch (m.command) {
        case A_CNXN: {
            // The host's maximum payload is clamped to 4096..262144 bytes: 1 MiB becomes 256 KiB
            // and 0 becomes 4096. Each WRTE to the host is then cut to this size.
            max_payload_ = qBound<quint32>(4096, m.arg1, 256 * 1024);
            // The banner is "device::", then name, model and device as key=value; pairs in key
            // order, then an empty "features=" list.
            QByteArray banner = "device::";
            const QMap<QString, QString> props = properties();
            for (auto it = props.cbegin(); it != props.cend(); ++it)
                if (it.key() == "ro.product.name" || it.key() == "ro.product.model" || it.key() == "ro.product.device")
                    banner += it.key().toUtf8() + "=" + it.value().toUtf8() + ";";
            banner += "features=";
            // Tells the host it may send payloads of up to 256 KiB.
            send(A_CNXN, a_version, 256 * 1024, banner);
            break;
        }
        // The service name is the payload up to its first NUL. If there is no NUL, indexOf gives
        // -1 and left(-1) keeps the whole payload.
        case A_OPEN: open(m.arg0, QString::fromUtf8(m.data.left(m.data.indexOf('\0')))); break;
        case A_WRTE: written(m); break;
        case A_OKAY:
            // arg1 of an OKAY is the sim's own stream id. The acknowledgement frees the stream to
            // send its next chunk, or to close once it is drained.
            if (Stream *s = stream(m.arg1)) {
                s->awaiting_okay = false;
                pump(*s);
            }
            break;
        // Closing on the host's request drops any unsent output. It also drops an open push file
        // without renaming it.
        case A_CLSE: streams_.erase(m.arg1); break;
        default: break; // AUTH and anything newer: a device without them ignores them
        }
    }

    Stream *stream(quint32 local)
    {
        auto it = streams_.find(local);
        return it == streams_.end() ? nullptr : &it->second;
    }

    // Built anew on each call. Because --prop entries go in last, "--prop ro.product.brand=X"
    // overrides --brand.
    QMap<QString, QString> properties() const
    {
        QMap<QString, QString> p{
            {"ro.product.brand", options_.brand},
            {"ro.product.manufacturer", "Tarn"},
            {"ro.product.model", "TarnWatch S1"},
            {"ro.product.name", "tarnwatch"},
            {"ro.product.device", "tarnwatch"},
            {"ro.build.version.release", "9"},
            {"ro.build.version.sdk", "28"},
            {"ro.serialno", "TARNSIM0001"},
            {"ro.build.characteristics", "nosdcard,watch"},
        };
        for (auto it = options_.props.cbegin(); it != options_.props.cend(); ++it)
            p.insert(it.key(), it.value());
        return p;
    }

    // Ids come from next_id_, starting at 1, and are never reused within a connection. The OKAY
    // confirms the open to the host.
    Stream &accept(quint32 remote, Stream::Kind kind)
    {
        const quint32 local = next_id_++;
        Stream &s = streams_[local];
        s.kind = kind;
        s.local = local;
        s.remote = remote;
        send(A_OKAY, local, remote);
        return s;
    }

    void open(quint32 remote, const QString &service)
    {
        // Both "shell:cmd" and "shell,options:cmd" are accepted; the command is everything after
        // the first colon.
        if (service.startsWith("shell:") || service.startsWith("shell,")) {
            Stream &s = accept(remote, Stream::Shell);
            // The whole output is queued first and the close after it, so the CLSE follows the
            // last chunk's acknowledgement.
            write(s, shell(service.mid(service.indexOf(':') + 1)));
            close_when_flushed(s);
        } else if (service == "tcp:5928") {
            // The service is up unless the switch requires a start and none has happened yet.
            const bool up = !options_.service_needs_start || watch_.service_started;
            if (!up || options_.service_fault == "refuse") {
                send(A_CLSE, 0, remote); // nothing listens: connection refused
                return;
            }
            accept(remote, Stream::Command);
        } else if (service == "sync:") {
            accept(remote, Stream::Sync);
        } else {
            // Any other service is refused with a CLSE whose local id is 0, because no stream was
            // made for it.
            send(A_CLSE, 0, remote);
        }
    }

    QByteArray shell(const QString &command)
    {
        // The command is matched after trimming. Plain getprop lists every property as "[key]:
        // [value]" lines in QMap key order.
        const QString cmd = command.trimmed();
        if (cmd == "getprop") {
            QByteArray out;
            const QMap<QString, QString> p = properties();
            for (auto it = p.cbegin(); it != p.cend(); ++it)
                out += "[" + it.key().toUtf8() + "]: [" + it.value().toUtf8() + "]\n";
            return out;
        }
        if (cmd.startsWith("getprop ")) {
            // An unknown property gives an empty line.
            return properties().value(cmd.mid(8).trimmed()).toUtf8() + "\n";
        }
        if (cmd.startsWith("am startservice")) {
            watch_.service_started = true;
            return "Starting service: Intent { cmp=com.qorv.tn.updateclient/.UpdateService }\n";
        }
        // Any other command gets a shell-style "not found" error naming its first word.
        return "/system/bin/sh: " + cmd.section(' ', 0, 0).toUtf8() + ": not found\n";
    }

    void written(const Message &m)
    {
        Stream *s = stream(m.arg1);
        if (!s)
            return;
        // Acknowledging a write lets the host send the next one: holding the
        // acknowledgement back is how a slow link looks to it.
        const quint32 local = s->local, remote = s->remote;
        // Only sync streams are slowed. The timer captures the ids rather than a pointer because
        // the stream may be erased before it fires.
        if (options_.slow_ms > 0 && s->kind == Stream::Sync)
            QTimer::singleShot(options_.slow_ms, this, [this, local, remote] { send(A_OKAY, local, remote); });
        else
            send(A_OKAY, local, remote);
        // The payload is handled after the OKAY is sent. Input on shell streams is kept but never
        // read.
        s->in += m.data;
        if (s->kind == Stream::Command)
            command(*s);
        else if (s->kind == Stream::Sync)
            sync(*s);
    }

    void write(Stream &s, const QByteArray &bytes)
    {
        // With a maximum payload of 4096, 10000 bytes are queued as chunks of 4096, 4096 and 1808.
        for (qsizetype at = 0; at < bytes.size(); at += max_payload_)
            s.out.append(bytes.mid(at, max_payload_));
        pump(s);
    }

    void close_when_flushed(Stream &s)
    {
        s.close_when_flushed = true;
        pump(s);
    }

    void pump(Stream &s)
    {
        // At most one WRTE per stream is waiting for acknowledgement at any time.
        if (s.awaiting_okay)
            return;
        if (!s.out.isEmpty()) {
            send(A_WRTE, s.local, s.remote, s.out.takeFirst());
            s.awaiting_okay = true;
        } else if (s.close_when_flushed) {
            send(A_CLSE, s.local, s.remote);
            // This erase destroys the Stream that `s` refers to, so callers must not touch it
            // again after this path.
            streams_.erase(s.local);
        }
    }

    // --- the watch's command service ------------------------------------

    void command(Stream &s)
    {
        // Nothing happens until the closing tag has arrived; the command is the text between the
        // tags.
        const qsizetype end = s.in.indexOf("</TNCMD>");
        if (end < 0)
            return;
        const qsizetype start = s.in.indexOf("<TNCMD>");
        const QString text = QString::fromUtf8(s.in.mid(start + 7, end - start - 7));
        // Everything in the input, including bytes after the closing tag, is discarded once a
        // command is taken.
        s.in.clear();
        const QString &fault = options_.service_fault;
        // hang swallows the command: no reply and no close, so the host waits until it gives up.
        if (fault == "hang")
            return;
        if (fault == "close") {
            close_when_flushed(s);
            return;
        }
        // fail sends a bare FAIL without tags. Otherwise the answer is wrapped in TNRES tags, and
        // the stream closes after it is sent.
        write(s, fault == "fail" ? QByteArray("FAIL") : "<TNRES>" + answer(text) + "</TNRES>");
        close_when_flushed(s);
    }

    QByteArray answer(const QString &text)
    {
        // The version is the --protocol text, as given.
        if (text == "protocol-version")
            return options_.protocol.toUtf8();
        if (text == "read-settings")
            return watch_.settings;
        if (text.startsWith("write-settings ")) {
            // Skips the 15 characters of "write-settings ". Valid JSON is stored exactly as sent,
            // so read-settings returns the same bytes.
            const QByteArray json = text.mid(15).toUtf8();
            if (!QJsonDocument::fromJson(json).isObject())
                return "BAD-SETTINGS";
            watch_.settings = json;
            return "OK";
        }
        if (text.startsWith("activate ")) {
            // Skips the 9 characters of "activate "; the rest is stored unchecked.
            watch_.activated_for = text.mid(9);
            return "OK";
        }
        if (text == "deactivate") {
            watch_.activated_for.clear();
            return "OK";
        }
        if (text == "flash")
            return QFile::exists(options_.push_dir + "/qorvupdate.zip") ? "OK" : "NO-UPDATE-FILE";
        return "UNKNOWN-COMMAND";
    }

    // --- sync, for adb push -----------------------------------------------

    // Handles every whole sync request in the stream. False when the
    // transport was dropped on purpose.
    bool sync(Stream &s)
    {
        // Handles every complete request in the buffer; a partial one stays in s.in until more
        // WRTE data arrives. DONE and QUIT use only their 8-byte header, and their length field is
        // ignored.
        while (s.in.size() >= 8) {
            const QByteArray id = s.in.left(4);
            const quint32 length = qFromLittleEndian<quint32>(s.in.constData() + 4);
            if (id == "DONE" || id == "QUIT") {
                s.in.remove(0, 8);
                if (id == "QUIT") {
                    close_when_flushed(s);
                    return true;
                }
                finish_file(s);
                continue;
            }
            // A request whose payload has not fully arrived is left for the next write.
            if (s.in.size() < 8 + qsizetype(length))
                return true;
            const QByteArray payload = s.in.mid(8, length);
            s.in.remove(0, 8 + length);
            if (id == "STAT") {
                // STAT is answered with all twelve fields zero.
                write(s, "STAT" + QByteArray(12, '\0'));
            } else if (id == "STA2" || id == "LST2") {
                // Reports error 2 with every other field zeroed, whatever path was asked for.
                write(s, id + le32(2 /* ENOENT */) + QByteArray(64, '\0'));
            } else if (id == "LIST") {
                // LIST answers only the final DONE entry: the directory always looks empty.
                write(s, "DONE" + QByteArray(16, '\0'));
            } else if (id == "SEND") {
                // A SEND payload is "path,mode"; everything before the last comma is the path.
                start_file(s, QString::fromUtf8(payload.left(payload.lastIndexOf(','))));
            } else if (id == "DATA") {
                // Without an open file (refused, or it could not be opened) the data is counted
                // and thrown away; DONE then reports FAIL.
                if (s.file)
                    s.file->write(payload);
                s.received += payload.size();
                // Once 256 KiB has arrived, the whole connection is aborted. A 1 MiB push is
                // therefore cut after its first quarter, and the .part file never gets its final
                // name.
                if (options_.push_fault == "drop" && s.received >= 256 * 1024) {
                    drop();
                    // False ends the loop at once; written() ignores the result.
                    return false;
                }
            } else {
                write(s, sync_packet("FAIL", "unknown sync request"));
            }
        }
        return true;
    }

    void start_file(Stream &s, const QString &remote_path)
    {
        // Only the name is used: whatever the host asks for, files land in
        // the push folder.
        s.file_name = QFileInfo(remote_path).fileName();
        // The count and any earlier file are reset, so each SEND starts clean.
        s.received = 0;
        s.file.reset();
        // Under refuse, with no push folder or with an empty name, s.file stays null and DONE
        // later answers FAIL.
        if (options_.push_fault == "refuse" || options_.push_dir.isEmpty() || s.file_name.isEmpty())
            return;
        // Data goes to "<name>.part", so the final name appears only after DONE.
        s.file = std::make_unique<QFile>(options_.push_dir + "/" + s.file_name + ".part");
        if (!s.file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            s.file.reset();
    }

    void finish_file(Stream &s)
    {
        // Whatever the cause, a missing file is reported to the host as a permission error.
        if (!s.file) {
            write(s, sync_packet("FAIL", "couldn't create file: Permission denied"));
            return;
        }
        const QString part = s.file->fileName();
        s.file->close();
        s.file.reset();
        const QString final_name = options_.push_dir + "/" + s.file_name;
        // The old file is removed first because QFile::rename does not overwrite an existing file.
        QFile::remove(final_name);
        QFile::rename(part, final_name);
        // A successful DONE is answered with OKAY and a zero length.
        write(s, "OKAY" + le32(0));
    }

    QTcpSocket *socket_;
    const Options &options_;
    WatchState &watch_;
    QByteArray buffer_;
    // The floor of the clamp in handle(), used until the host's CNXN arrives.
    quint32 max_payload_ = 4096;
    quint32 next_id_ = 1;
    std::map<quint32, Stream> streams_;
};

// QCommandLineParser::process exits the program for --help or unknown options. Port 0 lets the
// system choose; main prints the port actually used.
Options parse(const QCoreApplication &app, quint16 &port)
{
    QCommandLineParser p;
    p.setApplicationDescription("A simulated TarnWatch for adb connect 127.0.0.1:PORT");
    p.addHelpOption();
    const QCommandLineOption port_o("port", "Port to listen on (0: any free one).", "port", "0");
    const QCommandLineOption push_o("push-dir", "Folder that receives pushed files.", "dir");
    const QCommandLineOption brand_o("brand", "ro.product.brand (default TARN).", "brand", "TARN");
    const QCommandLineOption proto_o("protocol", "Protocol version the service reports.", "version", "1");
    const QCommandLineOption prop_o("prop", "Extra property key=value (repeatable).", "key=value");
    const QCommandLineOption settings_o("settings", "Initial settings, a JSON object.", "json");
    const QCommandLineOption needs_start_o("service-needs-start", "The service is down until `am startservice`.");
    const QCommandLineOption service_o("service-fault", "refuse, hang, fail or close.", "fault");
    const QCommandLineOption push_fault_o("push-fault", "drop (mid-push) or refuse.", "fault");
    const QCommandLineOption slow_o("slow-ms", "Delay before acknowledging each push write.", "ms", "0");
    const QCommandLineOption gone_o("disappear-after-ms", "Unplug: drop adb and stop listening after this long.", "ms", "-1");
    p.addOptions({port_o, push_o, brand_o, proto_o, prop_o, settings_o, needs_start_o, service_o, push_fault_o,
                  slow_o, gone_o});
    p.process(app);

    Options o;
    port = quint16(p.value(port_o).toUInt());
    o.push_dir = p.value(push_o);
    o.brand = p.value(brand_o);
    o.protocol = p.value(proto_o);
    for (const QString &kv : p.values(prop_o))
        o.props.insert(kv.section('=', 0, 0), kv.section('=', 1));
    // Without --settings the watch starts with a fixed set of settings in JSON.
    o.settings = p.isSet(settings_o)
                     ? p.value(settings_o).toUtf8()
                     : QStringLiteral(R"({"nick":"小塔","sex":"1","height":"172","weight":"63",)"
                                      R"("weather_city":"54511","air_city":"54511","age":"26",)"
                                      R"("air_station":"1003A","birthday":"946684800"})").toUtf8();
    o.service_needs_start = p.isSet(needs_start_o);
    o.service_fault = p.value(service_o);
    o.push_fault = p.value(push_fault_o);
    o.slow_ms = p.value(slow_o).toInt();
    o.disappear_after_ms = p.value(gone_o).toInt();
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    const Options options = parse(app, port);
    WatchState watch;
    // Settings are copied once. Every connection then shares this WatchState, so writes persist
    // across connections.
    watch.settings = options.settings;
    if (!options.push_dir.isEmpty())
        QDir().mkpath(options.push_dir);

    QTcpServer server;
    // Listens on the loopback interface only.
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "tarnpc-sim: cannot listen on 127.0.0.1:%u: %s\n", port, qPrintable(server.errorString()));
        return 1;
    }
    // Transports delete themselves on disconnect. QPointer turns those entries null, and the
    // unplug timer skips them.
    QList<QPointer<Transport>> transports;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // Every pending connection is taken on each signal, so none waits for the next one.
        while (QTcpSocket *socket = server.nextPendingConnection())
            transports.append(new Transport(socket, options, watch));
    });
    if (options.disappear_after_ms >= 0) {
        // Unplugging stops new connections and aborts every live one; the process keeps running
        // until it is killed.
        QTimer::singleShot(options.disappear_after_ms, [&] {
            server.close();
            for (const QPointer<Transport> &t : transports)
                if (t)
                    t->drop();
        });
    }
    // The printed port is the one actually bound, so a caller that passed 0 learns it. The flush
    // makes the line reach a reader on a pipe at once.
    std::printf("tarnpc-sim listening on 127.0.0.1:%u\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
