#include "adb/cmd_tool.h"

#include "log/logger.h"
#include "platform/paths.h"

#include <QProcess>

namespace {

bool is_device_listing(const QString &text)
{
    // The 5-second device poll would flood the log otherwise.
    return trim_blanks_and_controls(text).endsWith(QLatin1String("devices"));
}

QString quoted_word(const QString &word)
{
    if (word.isEmpty() || word.contains(QLatin1Char(' ')))
        return QLatin1Char('"') + word + QLatin1Char('"');
    return word;
}

void prepare(QProcess &process, const QString &program, const CmdArgs &args)
{
    process.setProgram(program);
    process.setArguments(args.argv);
    // Children start in the program folder, as they would beside an installed
    // copy; the process-wide directory is never changed.
    process.setWorkingDirectory(program_folder());
    // Nothing of ours is meant for a child to read; an inherited terminal
    // would make `adb shell` switch to interactive mode.
    process.setStandardInputFile(QProcess::nullDevice());
}

} // namespace

QString trim_blanks_and_controls(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

CmdArgs cmd_args(const QStringList &argv)
{
    CmdArgs args{argv, QString()};
    for (const QString &word : argv)
        args.text += QLatin1Char(' ') + quoted_word(word);
    return args;
}

QStringList split_output_lines(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QStringList run_cmd(const QString &program, const CmdArgs &args, const QProcessEnvironment &extra_env)
{
    if (!is_device_listing(args.text))
        Logger.info(">" + program + " " + args.text);

    QProcess process;
    prepare(process, program, args);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!extra_env.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra_env);
        process.setProcessEnvironment(env);
    }
    process.start();
    if (!process.waitForStarted(-1))
        return {};
    // QProcess keeps reading the pipe into its own buffer while we wait, so a
    // child that prints megabytes never stalls on a full pipe.
    process.waitForFinished(-1);
    const QStringList lines = split_output_lines(process.readAll());
    for (const QString &line : lines)
        Logger.debug("<" + line);
    return lines;
}

void cmd_daemon(const QString &program, const CmdArgs &args)
{
    QProcess process;
    prepare(process, program, args);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
    Logger.info("cmd_daemon " + program + " started");
}
