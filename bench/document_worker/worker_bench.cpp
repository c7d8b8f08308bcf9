// Times documents through the document worker pool and reports each worker's peak memory:
// ordinary documents (warm pool, and with no worker waiting), the same label PDF placed in this
// process as before the worker existed, and the hostile documents of the tests.
//
//   worker_bench [ROUNDS]   (run by bench/document_worker/run.sh)

#include "document_worker/worker_pool.h"
#include "hostile_documents.h"
#include "printing/pdf_placement.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace documentworker;

namespace {

QByteArray labelPdf() {
    const QByteArray content = "0 g 0 0 288 432 re f";
    return hostile::pdfWithObjects("/Contents 4 0 R", {"<< /Length " + QByteArray::number(content.size()) +
                                                       " >>\nstream\n" + content + "\nendstream"});
}

QByteArray translucentPng(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgba(x % 256, y % 256, (x * y) % 256, 200);
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

struct Case {
    const char* name;
    WorkerJob::Kind kind;
    QByteArray document;
    int warmWorkers;
};

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QSizeF label(288, 432);
    const QList<Case> cases{
        {"label PDF, warm pool", WorkerJob::Kind::PlacePdf, labelPdf(), 2},
        {"label PDF, no worker waiting", WorkerJob::Kind::PlacePdf, labelPdf(), 0},
        {"translucent PNG 2000 x 1500, warm pool", WorkerJob::Kind::DecodeImage, translucentPng(2000, 1500),
         2},
        {"PDF nested 5,000 deep", WorkerJob::Kind::PlacePdf, hostile::deepChainPdf(5000), 2},
        {"PDF nested 60,000 deep", WorkerJob::Kind::PlacePdf, hostile::deepChainPdf(60000), 2},
        {"content stream inflating to 4 GiB", WorkerJob::Kind::PlacePdf,
         hostile::inflatingContentPdf(qint64(4) << 30), 2},
        {"image stream of 1 GiB", WorkerJob::Kind::PlacePdf, hostile::inflatingImagePdf(qint64(1) << 30), 2},
        {"PNG declaring 65,000 x 65,000", WorkerJob::Kind::DecodeImage, hostile::pngDeclaring(65000, 65000),
         2},
    };
    std::printf("| document | size | median ms | worker peak MiB | answer |\n|---|---:|---:|---:|---|\n");
    for (const Case& test : cases) {
        WorkerPool::Options options;
        options.warmWorkers = test.warmWorkers;
        WorkerPool pool(options);
        QList<double> times;
        qint64 peak = 0;
        QString answer;
        for (int round = 0; round < rounds; ++round) {
            QThread::msleep(400); // the waiting workers have started meanwhile
            WorkerJob job;
            job.kind = test.kind;
            job.paperPoints = label;
            job.title = QStringLiteral("bench");
            QElapsedTimer clock;
            clock.start();
            std::optional<SharedMemory> input = SharedMemory::copyOf(test.document);
            const PreparedDocument prepared = pool.prepare(job, std::move(*input));
            times.append(double(clock.nsecsElapsed()) / 1e6);
            peak = std::max(peak, prepared.workerPeakKb);
            answer =
                prepared.ok() ? QStringLiteral("PDF of %1 bytes").arg(prepared.pdf.size()) : prepared.message;
        }
        std::printf("| %s | %lld B | %.1f | %.0f | %s |\n", test.name, qlonglong(test.document.size()),
                    median(times), double(peak) / 1024.0, qPrintable(answer));
        std::fflush(stdout);
    }
    // The label PDF placed in this process, as before the worker: what the worker adds.
    QList<double> inProcess;
    const QByteArray pdf = labelPdf();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const printing::PlacedPdf placed =
            printing::placePdfPages(pdf, QSizeF(288, 432), std::nullopt, QStringLiteral("bench"));
        inProcess.append(double(clock.nsecsElapsed()) / 1e6);
        if (!placed.error.isEmpty()) {
            return 1;
        }
    }
    std::printf("| label PDF placed in this process (no worker) | %lld B | %.1f | - | - |\n",
                qlonglong(pdf.size()), median(inProcess));
    return 0;
}
