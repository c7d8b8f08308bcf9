// Throughput of the strict Base64 decoder on 20 MiB of random bytes, against Qt's own (lenient)
// decoder of the same text as an anchor; three rounds side by side. Built and run by run.sh.
#include "app/printing/base64_strict.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <chrono>
#include <cstdio>
#include <string_view>

int main() {
    QByteArray raw(20 * 1024 * 1024, Qt::Uninitialized);
    for (char& c : raw) {
        c = char(QRandomGenerator::global()->generate());
    }
    const QByteArray text = raw.toBase64();
    const std::string_view view(text.constData(), std::size_t(text.size()));
    for (int round = 0; round < 3; ++round) {
        for (int which = 0; which < 2; ++which) {
            const auto start = std::chrono::steady_clock::now();
            const QByteArray out = which == 0 ? app::decodeBase64Strict(view) : QByteArray::fromBase64(text);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-28s %7.1f ms  %s\n", which == 0 ? "decodeBase64Strict" : "QByteArray::fromBase64", ms,
                        out == raw ? "same bytes" : "DIFFERENT BYTES");
        }
    }
}
