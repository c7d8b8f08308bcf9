// Runs print service calls the way the agent does, through the dispatcher, for timing:
//
//   print_bench printerlist [--repeat N]
//   print_bench print PRINTER IMAGE.png [--repeat N]      (4 x 6 inches, one copy)
//   print_bench startup                                    (process and Qt start only)
//   print_bench makelabel IMAGE.png                        (writes a 4 x 6 inch label at 203 dpi)
//   print_bench peak PRINTER IMAGE                         (one print as the channel delivers it; prints
//                                                           the memory high-water mark above the footprint
//                                                           with the encoded call, as a multiple of the image)
//
// Exits non-zero when a call does not succeed, so a benchmark never times failures.

#include "print_service/printing_channel.h"
#include "runtime/channel_codec.h"
#include "runtime/method_answer.h"
#include "runtime/method_result.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool succeeds(const QString& method, const QCborValue& arguments) {
    runtime::MethodAnswer answer;
    {
        const runtime::MethodResult result([&answer](const QByteArray& reply) { answer = runtime::decodeAnswer(reply); });
        host::handlePrintingCall({method, arguments}, result);
    }
    if (!answer.isSuccess()) {
        std::fprintf(stderr, "%s failed: %s %s\n", qPrintable(method), qPrintable(answer.channelError().code),
                     qPrintable(answer.channelError().message));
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

// The print service's side of one print: the call arrives encoded, is decoded by the channel
// and handed to the dispatcher, as in the agent.
int peak(const QString& printer, const QString& path) {
    QByteArray message;
    qint64 imageBytes = 0;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return 2;
        }
        QCborMap arguments;
        arguments.insert(QStringLiteral("imageBytes"), file.readAll());
        imageBytes = file.size();
        arguments.insert(QStringLiteral("printerName"), printer);
        message = runtime::encodeMethodCall({QStringLiteral("printDocument"), arguments});
    }
    const long before = statusKib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark starts again from here
    bool ok = false;
    {
        const runtime::MethodCall call = runtime::decodeMethodCall(message);
        message = QByteArray();
        ok = succeeds(call.method, call.arguments);
    }
    const long high = statusKib("VmHWM");
    std::printf("image %.1f MiB; RSS with the encoded call %.0f MiB; high-water mark %.0f MiB: %.2f x the image above\n",
                double(imageBytes) / 1048576, before / 1024.0, high / 1024.0, double(high - before) * 1024 / double(imageBytes));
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
            if (!succeeds(QStringLiteral("printerlist"), QCborValue())) {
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
        QCborMap arguments;
        arguments.insert(QStringLiteral("imageBytes"), file.readAll());
        arguments.insert(QStringLiteral("printerName"), args.at(1));
        arguments.insert(QStringLiteral("width"), 101.6);
        arguments.insert(QStringLiteral("height"), 152.4);
        arguments.insert(QStringLiteral("copies"), 1);
        arguments.insert(QStringLiteral("jobName"), QStringLiteral("Bench Label"));
        for (int i = 0; i < repeat; ++i) {
            if (!succeeds(QStringLiteral("printDocument"), arguments)) {
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: print_bench printerlist | print PRINTER IMAGE [--repeat N]\n");
    return 2;
}
