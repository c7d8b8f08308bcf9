// Runs print service calls the way the agent does, through the print service, for timing:
//
//   print_bench printerlist [--repeat N]
//   print_bench print PRINTER IMAGE.png [--repeat N]      (4 x 6 inches, one copy)
//   print_bench startup                                    (process and Qt start only)
//   print_bench makelabel IMAGE.png                        (writes a 4 x 6 inch label at 203 dpi)
//   print_bench peak PRINTER IMAGE                         (one print as the route hands it over; prints
//                                                           the memory high-water mark above the footprint
//                                                           with the job, as a multiple of the image)
//
// Exits non-zero when a call does not succeed, so a benchmark never times failures.

#include "print_service/cups_print_service.h"

#include <QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// One service for the run, as the agent has one; events are not followed (nobody listens).
host::CupsPrintService& service() {
    static QTemporaryDir folder;
    static host::JobStore jobs({folder.filePath(QStringLiteral("jobs.sqlite"))});
    static host::CupsPrintService printService(
        [] {
            host::CupsPrintService::Options options;
            options.followEvents = false;
            return options;
        }(),
        jobs);
    return printService;
}

template <typename T> bool succeeds(const char* what, QCoro::Task<printing::Result<T>> call) {
    const printing::Result<T> result = QCoro::waitFor(std::move(call));
    if (!result.ok()) {
        std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(result.error().message));
        return false;
    }
    return true;
}

long statusKib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ':', 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// The print service's side of one print: the job arrives with its image, as the route hands it over.
int peak(const QString& printer, const QString& path) {
    printing::ImageJob job;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return 2;
        }
        job.image = file.readAll();
    }
    const qint64 imageBytes = job.image.size();
    job.printerName = printer;
    const long before = statusKib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark starts again from here
    const bool ok = succeeds("print", service().print(std::move(job)));
    const long high = statusKib("VmHWM");
    std::printf(
        "image %.1f MiB; RSS with the job %.0f MiB; high-water mark %.0f MiB: %.2f x the image above\n",
        double(imageBytes) / 1048576, before / 1024.0, high / 1024.0,
        double(high - before) * 1024 / double(imageBytes));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = QGuiApplication::arguments().mid(1);
    int repeat = 1;
    if (const qsizetype at = args.indexOf(QStringLiteral("--repeat")); at >= 0 && at + 1 < args.size()) {
        repeat = args.at(at + 1).toInt();
        args.remove(at, 2);
    }
    if (args.value(0) == QLatin1String("startup") && args.size() == 1) {
        return 0;
    }
    if (args.value(0) == QLatin1String("makelabel") && args.size() == 2) {
        // A shipping-label-like picture: bars of one to four dots, blocks, a white margin.
        QImage label(812, 1218, QImage::Format_Grayscale8);
        label.fill(Qt::white);
        QPainter painter(&label);
        quint32 seed = 12345;
        for (int x = 40; x < 772;) {
            seed = seed * 1664525U + 1013904223U;
            const int width = 1 + static_cast<int>((seed >> 24) % 4);
            if ((seed >> 16) & 1U) {
                painter.fillRect(x, 60, width, 300, Qt::black);
            }
            x += width;
        }
        for (int row = 0; row < 12; ++row) {
            painter.fillRect(40, 420 + row * 60, 200 + (row * 97) % 500, 30, Qt::black);
        }
        painter.end();
        return label.save(args.at(1), "PNG") ? 0 : 1;
    }
    if (args.value(0) == QLatin1String("peak") && args.size() == 3) {
        return peak(args.at(1), args.at(2));
    }
    if (args.value(0) == QLatin1String("printerlist") && args.size() == 1) {
        for (int i = 0; i < repeat; ++i) {
            if (!succeeds("printer list", service().printers())) {
                return 1;
            }
        }
        return 0;
    }
    if (args.value(0) == QLatin1String("print") && args.size() == 3) {
        QFile file(args.at(2));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(2)));
            return 2;
        }
        printing::ImageJob job;
        job.image = file.readAll();
        job.printerName = args.at(1);
        job.jobName = QStringLiteral("Bench Label");
        for (int i = 0; i < repeat; ++i) {
            if (!succeeds("print", service().print(job))) {
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: print_bench printerlist | print PRINTER IMAGE [--repeat N]\n");
    return 2;
}
