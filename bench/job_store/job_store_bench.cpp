// What the job store adds to a print's answer (the intent, then the id: two commits), what a state
// update costs, and how long the newest 50 take with 10,000 stored jobs; the file's size then.
// One run in a temporary folder on the disk given (default /tmp); medians and 99th percentiles.

#include "print_service/job_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

void report(const char* what, const Figures& f) {
    std::printf("| %s | %.1f µs | %.1f µs |\n", what, f.median, f.p99);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/job-store-bench-XXXXXX"));
    host::JobStore::Options options{dir.filePath(QStringLiteral("jobs.sqlite"))};
    options.pruneEvery = 1'000'000; // pruning is timed apart from the prints
    host::JobStore store(options);
    if (store.status() != host::JobStore::Status::Writable) {
        std::fprintf(stderr, "%s\n", qPrintable(store.problem()));
        return 1;
    }
    const host::JobIntent intent{QStringLiteral("Label_4x6"),
                                 QStringLiteral("Label Printer 4x6"),
                                 QStringLiteral("Vornik API Job"),
                                 QStringLiteral("image"),
                                 QStringLiteral("Custom.101.6x152.4mm"),
                                 1,
                                 QStringLiteral("https://shop.example")};
    std::vector<double> record;
    std::vector<double> update;
    QElapsedTimer clock;
    int id = 0;
    // 10,000 jobs: the first 1,000 prints are the timed ones.
    for (int i = 0; i < 10000; ++i) {
        clock.start();
        const host::StoreWrite written = store.recordIntent(intent);
        const bool ok = written.ok() &&
                        store.recordSubmitted(written.key, ++id, QStringLiteral("urn:uuid:%1").arg(id)).ok();
        const double recordMicros = double(clock.nsecsElapsed()) / 1000.0;
        clock.start();
        const bool updated = store
                                 .update(written.key, {QStringLiteral("completed"),
                                                       {QStringLiteral("job-completed-successfully")},
                                                       QString(),
                                                       QDateTime::currentDateTimeUtc()})
                                 .ok();
        const double updateMicros = double(clock.nsecsElapsed()) / 1000.0;
        if (!ok || !updated) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        if (i < 1000) {
            record.push_back(recordMicros);
            update.push_back(updateMicros);
        }
    }
    std::vector<double> newest;
    for (int i = 0; i < 1000; ++i) {
        clock.start();
        const QList<host::StoredJob> jobs =
            store.newest(50, i % 2 == 0 ? std::nullopt : std::optional<int>(5000));
        newest.push_back(double(clock.nsecsElapsed()) / 1000.0);
        if (jobs.size() != 50) {
            std::fprintf(stderr, "listing gave %lld jobs\n", static_cast<long long>(jobs.size()));
            return 1;
        }
    }
    std::printf("| Step | Median | 99th percentile |\n|---|---|---|\n");
    report("record a print (intent, then id and uuid; 1,000 prints)", figures(record));
    report("update a job's state (1,000 updates)", figures(update));
    report("newest 50 of 10,000 (1,000 listings, half of them paged)", figures(newest));
    const qint64 file = QFileInfo(options.path).size();
    const qint64 wal = QFileInfo(options.path + QStringLiteral("-wal")).size();
    std::printf("\nStore with 10,000 jobs: file %.2f MB (%.0f bytes a job), WAL %.2f MB.\n",
                double(file) / 1e6, double(file) / 10000.0, double(wal) / 1e6);
    return 0;
}
