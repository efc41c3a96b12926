#pragma once
// The adb transport's wire format: 24-byte little-endian message headers,
// each followed by its payload.

#include <QByteArray>
#include <QtEndian>

namespace adbwire {

enum Command : quint32 {
    A_CNXN = 0x4e584e43,
    A_OPEN = 0x4e45504f,
    A_OKAY = 0x59414b4f,
    A_CLSE = 0x45534c43,
    A_WRTE = 0x45545257,
    A_AUTH = 0x48545541,
};

// Versions from this one on skip payload checksums; we send them anyway.
const quint32 a_version = 0x01000001;
const int header_size = 24;

struct Message {
    quint32 command = 0;
    quint32 arg0 = 0;
    quint32 arg1 = 0;
    QByteArray data;
};

inline QByteArray encode(const Message &m)
{
    quint32 check = 0;
    for (char c : m.data)
        check += quint8(c);
    QByteArray out(header_size, '\0');
    char *p = out.data();
    qToLittleEndian<quint32>(m.command, p);
    qToLittleEndian<quint32>(m.arg0, p + 4);
    qToLittleEndian<quint32>(m.arg1, p + 8);
    qToLittleEndian<quint32>(quint32(m.data.size()), p + 12);
    qToLittleEndian<quint32>(check, p + 16);
    qToLittleEndian<quint32>(m.command ^ 0xffffffffu, p + 20);
    return out + m.data;
}

// Takes one whole message off the front of `buffer`. False when more bytes
// are needed; `bad` is set when the header is not an adb header at all.
inline bool take(QByteArray &buffer, Message &m, bool &bad)
{
    bad = false;
    if (buffer.size() < header_size)
        return false;
    const char *p = buffer.constData();
    m.command = qFromLittleEndian<quint32>(p);
    m.arg0 = qFromLittleEndian<quint32>(p + 4);
    m.arg1 = qFromLittleEndian<quint32>(p + 8);
    const quint32 length = qFromLittleEndian<quint32>(p + 12);
    const quint32 magic = qFromLittleEndian<quint32>(p + 20);
    if (magic != (m.command ^ 0xffffffffu) || length > 16u * 1024 * 1024) {
        bad = true;
        return false;
    }
    if (buffer.size() < header_size + qsizetype(length))
        return false;
    m.data = buffer.mid(header_size, length);
    buffer.remove(0, header_size + length);
    return true;
}

} // namespace adbwire
