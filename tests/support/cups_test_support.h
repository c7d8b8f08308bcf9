#pragma once

// Helpers for tests that run against the private CUPS scheduler of tests/fixtures/cups.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cups/cups.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace cupstest {

/// Fails under CI, skips elsewhere, when the CUPS fixture's variables are missing.
#define REQUIRE_CUPS_FIXTURE()                                                                               \
    do {                                                                                                     \
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER") ||                                                    \
            qEnvironmentVariableIsEmpty("TOLVANE_TEST_CUPS_DIR")) {                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {                                       \
                QFAIL("CUPS_SERVER and TOLVANE_TEST_CUPS_DIR are not set: start "                            \
                      "tests/fixtures/cups/start.sh");                                                       \
            }                                                                                                \
            QSKIP("No private CUPS scheduler: run tests/fixtures/cups/start.sh DIR and eval its output");    \
        }                                                                                                    \
    } while (false)

/// Fails under CI, skips elsewhere, when the driverless fixture's variables are missing; else
/// points this process (and the tools it runs) at the driverless printers' scheduler. Call before
/// anything talks to CUPS: libcups reads CUPS_SERVER once.
#define USE_DRIVERLESS_FIXTURE()                                                                             \
    do {                                                                                                     \
        if (qEnvironmentVariableIsEmpty("TOLVANE_DRIVERLESS_CUPS_SERVER")) {                                 \
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {                                       \
                QFAIL(                                                                                       \
                    "TOLVANE_DRIVERLESS_CUPS_SERVER is not set: start tests/fixtures/driverless/start.sh");  \
            }                                                                                                \
            QSKIP("No driverless printers: run tests/fixtures/driverless/start.sh DIR and eval its output"); \
        }                                                                                                    \
        qputenv("CUPS_SERVER", qgetenv("TOLVANE_DRIVERLESS_CUPS_SERVER"));                                   \
        qputenv("TOLVANE_TEST_CUPS_DIR", qgetenv("TOLVANE_DRIVERLESS_CUPS_DIR"));                            \
    } while (false)

/// The number of requests the scheduler has logged so far (its access log records every one).
inline int schedulerRequests() {
    QFile log(QDir(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR")).filePath(QStringLiteral("log/access_log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return int(log.readAll().count('\n'));
}

/// Points HOME and CUPS_SERVERROOT at a private directory, so `lpoptions -d` run by the code
/// under test (as root it writes CUPS_SERVERROOT/lpoptions, otherwise ~/.cups/lpoptions) never
/// touches the machine's or the user's settings. Call before anything talks to CUPS.
inline void isolateCupsClient(const QTemporaryDir& dir) {
    qputenv("HOME", dir.path().toLocal8Bit());
    qputenv("CUPS_SERVERROOT", dir.path().toLocal8Bit());
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
}

struct ToolOutput {
    int exitCode = -1;
    QString out;
};

inline ToolOutput runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

/// Adds `queue` (shown as `printer`) on the private scheduler with a sample driver, writing to a
/// file, and stops it: its jobs wait, unfinished, until they are cancelled. True when both worked.
inline bool addStoppedQueue(const QString& queue, const QString& printer) {
    const QString device =
        QStringLiteral("file://%1/out/%2.prn").arg(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR"), queue);
    return runTool(QStringLiteral("/usr/sbin/lpadmin"),
                   {QStringLiteral("-p"), queue, QStringLiteral("-D"), printer, QStringLiteral("-E"),
                    QStringLiteral("-v"), device, QStringLiteral("-m"),
                    QStringLiteral("drv:///sample.drv/generic.ppd")})
                   .exitCode == 0 &&
           runTool(QStringLiteral("/usr/sbin/cupsdisable"), {queue}).exitCode == 0;
}

/// Ids of every job the scheduler knows, completed ones included.
inline QList<int> jobIds() {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        ids.append(jobs[i].id);
    }
    cupsFreeJobs(count, jobs);
    return ids;
}

inline int latestJobId() {
    const QList<int> ids = jobIds();
    return ids.isEmpty() ? 0 : *std::max_element(ids.cbegin(), ids.cend());
}

/// The state CUPS itself lists for a job (IPP_JSTATE_…), 0 when it lists none: read with libcups,
/// not through the code under test.
inline int jobState(int id) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id == id) {
            state = jobs[i].state;
        }
    }
    cupsFreeJobs(count, jobs);
    return state;
}

struct JobAttributes {
    QString printer;
    QString name;
    int copies = 0;
    QString media;
};

inline JobAttributes jobAttributes(int id) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    JobAttributes attributes;
    if (response == nullptr) {
        return attributes;
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-name", IPP_TAG_NAME)) {
        attributes.name = QString::fromUtf8(ippGetString(a, 0, nullptr));
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "copies", IPP_TAG_INTEGER)) {
        attributes.copies = ippGetInteger(a, 0);
    } else {
        attributes.copies = 1; // not sent: one copy
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-printer-uri", IPP_TAG_URI)) {
        attributes.printer = QString::fromUtf8(ippGetString(a, 0, nullptr)).section(u'/', -1);
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "media", IPP_TAG_ZERO)) {
        attributes.media = QString::fromUtf8(ippGetString(a, 0, nullptr));
    }
    ippDelete(response);
    return attributes;
}

/// The document of a job as the scheduler received it (PreserveJobFiles).
inline QString spooledDocument(int id) {
    return QDir(qEnvironmentVariable("TOLVANE_TEST_CUPS_DIR"))
        .filePath(QStringLiteral("spool/d%1-001").arg(id, 5, 10, QLatin1Char('0')));
}

struct PdfInfo {
    QString title;
    int pages = 0;
    double width = 0;  ///< points
    double height = 0; ///< points
    int rotation = 0;
};

inline PdfInfo pdfInfo(const QString& path) {
    const ToolOutput run = runTool(QStringLiteral("pdfinfo"), {path});
    PdfInfo info;
    for (const QString& line : run.out.split(u'\n')) {
        const QString value = line.section(u':', 1).trimmed();
        if (line.startsWith(QLatin1String("Title:"))) {
            info.title = value;
        } else if (line.startsWith(QLatin1String("Pages:"))) {
            info.pages = value.toInt();
        } else if (line.startsWith(QLatin1String("Page rot:"))) {
            info.rotation = value.toInt();
        } else if (line.startsWith(QLatin1String("Page size:"))) {
            static const QRegularExpression size(QStringLiteral("([0-9.]+) x ([0-9.]+) pts"));
            const QRegularExpressionMatch match = size.match(value);
            info.width = match.captured(1).toDouble();
            info.height = match.captured(2).toDouble();
        }
    }
    return info;
}

struct PdfImage {
    int width = 0;
    int height = 0;
    QString color;
    QString encoding;
};

/// The images embedded in a PDF, as `pdfimages -list` reports them.
inline QList<PdfImage> pdfImages(const QString& path) {
    const ToolOutput run = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QList<PdfImage> images;
    const QStringList lines = run.out.split(u'\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList columns = lines.at(i).split(u' ', Qt::SkipEmptyParts);
        if (columns.size() < 9 || columns.at(2) != QLatin1String("image")) {
            continue;
        }
        images.append({columns.at(3).toInt(), columns.at(4).toInt(), columns.at(5), columns.at(8)});
    }
    return images;
}

/// Renders page 1 of a PDF at `dpi` to an image.
inline QImage renderPdf(const QString& path, int dpi) {
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("page"));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-singlefile"),
                                         QStringLiteral("-r"), QString::number(dpi), path, base});
    return QImage(base + QStringLiteral(".png"));
}

/// The bounding box of the pixels darker than mid grey.
inline QRect darkArea(const QImage& image) {
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

/// Captures what is written to the process's standard output (file descriptor 1) meanwhile.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(1);
        dup2(fileno(m_file), 1);
    }
    ~StdoutCapture() { finish(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString finish() {
        if (m_saved >= 0) {
            std::fflush(stdout);
            dup2(m_saved, 1);
            close(m_saved);
            m_saved = -1;
            std::rewind(m_file);
            QByteArray bytes;
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) {
                bytes.append(buffer, static_cast<qsizetype>(n));
            }
            std::fclose(m_file);
            m_text = QString::fromUtf8(bytes);
        }
        return m_text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
    QString m_text;
};

} // namespace cupstest
