/*
 * Escapes values into script string literals and routes scripts to the page through one sink. The
 * sink and a queue of waiting scripts share a single mutex. ChromeExec hands each script to the
 * sink or queues it, and installing a sink first replays the queue in order.
 */
#include "shell/chrome_exec.h"

#include "log/logger.h"

#include <QMutex>

namespace {
QMutex sink_lock;
ChromeSink sink;
QStringList waiting;
} // namespace

QString js_string(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        // Only a slash right after "<" is escaped, e.g. "</b>" becomes "<\/b>", which reads the
        // same inside the string.
        case '/':
            // "</script>" inside a value must not close an inline script.
            out += (i > 0 && value.at(i - 1) == QLatin1Char('<')) ? QLatin1String("\\/") : QLatin1String("/");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString script_call(const QString &name, const QStringList &args)
{
    QString script = name + QLatin1Char('(');
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i > 0)
            script += QLatin1Char(',');
        script += QLatin1Char('"') + js_string(args[i]) + QLatin1Char('"');
    }
    return script + QLatin1String(");");
}

void ChromeExec(const QString &script)
{
    Logger.debug("ChromeExec:" + script);
    QMutexLocker lock(&sink_lock);
    if (sink)
        sink(script);
    else
        waiting.append(script);
}

void set_chrome_sink(ChromeSink new_sink)
{
    QMutexLocker lock(&sink_lock);
    sink = std::move(new_sink);
    if (!sink)
        return;
    // Because the replay happens under the lock, a ChromeExec from another thread waits until the
    // queue has drained, which keeps the order intact.
    for (const QString &script : std::as_const(waiting))
        sink(script);
    waiting.clear();
}
