// The job store on its own, in a temporary folder: what a restart finds, paging, retention,
// threads, and the faults of the file and the disk.

#include "print_service/job_store.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <set>

using host::JobIntent;
using host::JobStore;
using host::JobUpdate;
using host::StoredJob;

namespace {

JobIntent intent(const QString& name, const QString& queue = QStringLiteral("Office")) {
    return {queue, QStringLiteral("Office Printer"),     name, QStringLiteral("pdf"), QStringLiteral("A4"),
            2,     QStringLiteral("https://app.example")};
}

// Records a job the scheduler accepted under `id` and returns its key.
qint64 submit(JobStore& store, int id, const QString& name = QStringLiteral("job")) {
    const auto written = store.recordIntent(intent(name));
    if (!written.ok()) {
        qWarning("%s", qPrintable(written.error));
        return 0;
    }
    if (!store.recordSubmitted(written.key, id, QStringLiteral("urn:uuid:%1").arg(id)).ok()) {
        return 0;
    }
    return written.key;
}

QList<int> ids(const QList<StoredJob>& jobs) {
    QList<int> list;
    for (const StoredJob& job : jobs) {
        list.append(job.id);
    }
    return list;
}

} // namespace

class TestJobStore : public QObject {
    Q_OBJECT

    QString storePath(const QTemporaryDir& dir) {
        return dir.filePath(QStringLiteral("state/tolvane/jobs.sqlite"));
    }

private Q_SLOTS:
    // Everything a restart needs comes back from the file: the intent, the id and uuid, states
    // and what the caller sent, including text that looks like SQL.
    void survivesReopening() {
        QTemporaryDir dir;
        const QString hostile = QStringLiteral("x'); DROP TABLE jobs; -- \"Büro\"");
        qint64 pendingKey = 0;
        qint64 intentKey = 0;
        {
            JobStore store({storePath(dir)});
            QCOMPARE(store.status(), JobStore::Status::Writable);
            QVERIFY(store.problem().isEmpty());
            pendingKey = submit(store, 7, hostile);
            QVERIFY(pendingKey > 0);
            const qint64 doneKey = submit(store, 8);
            const QDateTime completed = QDateTime::currentDateTimeUtc().addSecs(-1);
            QVERIFY(store
                        .update(doneKey, {QStringLiteral("completed"),
                                          {QStringLiteral("job-completed-successfully")},
                                          QStringLiteral("done"),
                                          completed})
                        .ok());
            intentKey = store.recordIntent(intent(QStringLiteral("in flight"))).key;
            QVERIFY(intentKey > doneKey);
        }
        JobStore store({storePath(dir)});
        QCOMPARE(store.status(), JobStore::Status::Writable);
        const std::optional<StoredJob> job = store.find(7);
        QVERIFY(job);
        QCOMPARE(job->name, hostile);
        QCOMPARE(job->uuid, QStringLiteral("urn:uuid:7"));
        QCOMPARE(job->queue, QStringLiteral("Office"));
        QCOMPARE(job->printer, QStringLiteral("Office Printer"));
        QCOMPARE(job->kind, QStringLiteral("pdf"));
        QCOMPARE(job->paper, QStringLiteral("A4"));
        QCOMPARE(job->copies, 2);
        QCOMPARE(job->origin, QStringLiteral("https://app.example"));
        QCOMPARE(job->state, QStringLiteral("pending"));
        QVERIFY(qAbs(job->submittedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        const std::optional<StoredJob> done = store.find(8);
        QVERIFY(done && done->finished());
        QCOMPARE(done->reasons, QStringList{QStringLiteral("job-completed-successfully")});
        QCOMPARE(done->message, QStringLiteral("done"));
        QVERIFY(done->completedAt.isValid());
        // Unfinished: the pending job and the intent, oldest first; an intent is never listed.
        const QList<StoredJob> open = store.unfinished();
        QCOMPARE(open.size(), 2);
        QCOMPARE(open[0].key, pendingKey);
        QCOMPARE(open[1].key, intentKey);
        QCOMPARE(open[1].state, QStringLiteral("submitting"));
        QCOMPARE(ids(store.newest(10)), (QList<int>{8, 7}));
        QVERIFY(store.forget(intentKey).ok());
        QCOMPARE(store.count(), 2);
    }

    // A store written by version 1 of this program (tests/print_service/data) opens as the current
    // version with every job kept as it was: the finished one, the one still followed, and the
    // intent a restart settles. What version 1 did not record reads 0 (not known), and the new
    // columns take writes at once.
    void migratesVersion1File() {
        QTemporaryDir dir;
        const QString path = storePath(dir);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_TEST_DATA "/jobs-v1.sqlite"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        JobStore::Options options{path};
        options.maxAge = std::chrono::hours(24 * 365 * 100); // the file's finished job is kept
        {
            JobStore store(options);
            QCOMPARE(store.status(), JobStore::Status::Writable);
            QVERIFY(store.movedAsideTo().isEmpty());
            const std::optional<StoredJob> done = store.find(41);
            QVERIFY(done);
            QCOMPARE(done->name, QStringLiteral("shipping label"));
            QCOMPARE(done->origin, QStringLiteral("https://shop.example"));
            QCOMPARE(done->paper, QStringLiteral("w81h252"));
            QCOMPARE(done->state, QStringLiteral("completed"));
            QCOMPARE(done->reasons, QStringList{QStringLiteral("job-completed-successfully")});
            QCOMPARE(done->completedAt, QDateTime(QDate(2026, 12, 1), QTime(10, 0, 5), Qt::UTC));
            QCOMPARE(done->uuid, QStringLiteral("urn:uuid:11111111-1111-4111-8111-111111111111"));
            QCOMPARE(done->documents, 0);
            QCOMPARE(done->pages, 0);
            QCOMPARE(done->pagesCompleted, 0);
            const QList<StoredJob> open = store.unfinished();
            QCOMPARE(open.size(), 2);
            QCOMPARE(open[0].id, 42);
            QCOMPARE(open[0].copies, 2);
            QCOMPARE(open[1].state, QStringLiteral("submitting"));
            QCOMPARE(ids(store.newest(10)), (QList<int>{42, 41}));
            JobUpdate printed{QStringLiteral("completed"), {}, {}, QDateTime::currentDateTimeUtc()};
            printed.pagesCompleted = 3;
            QVERIFY(store.update(open[0].key, printed).ok());
            JobIntent batch = intent(QStringLiteral("batch"));
            batch.documents = 50;
            batch.pages = 52;
            QVERIFY(store.recordSubmitted(store.recordIntent(batch).key, 43, {}).ok());
        }
        // Opened again: already current, nothing migrated twice, what was written is there.
        JobStore store(options);
        QCOMPARE(store.status(), JobStore::Status::Writable);
        QCOMPARE(store.find(42)->pagesCompleted, 3);
        QCOMPARE(store.find(43)->documents, 50);
        QCOMPARE(store.find(43)->pages, 52);
        QCOMPARE(store.count(), 4);
    }

    // A count of printed pages is kept until the scheduler gives a new one: an update that does
    // not carry one (a lost job, a reason that changed) leaves it.
    void pagesCompletedOnlyChangesWhenTold() {
        QTemporaryDir dir;
        JobStore store({storePath(dir)});
        const qint64 key = submit(store, 1);
        JobUpdate printing{QStringLiteral("processing"), {}, {}, {}};
        printing.pagesCompleted = 2;
        QVERIFY(store.update(key, printing).ok());
        QVERIFY(store.update(key, {QStringLiteral("unknown"), {}, QStringLiteral("lost"), {}}).ok());
        QCOMPARE(store.find(1)->pagesCompleted, 2);
    }

    // Paging goes by the job before which to continue; a scheduler that lost its jobs numbers
    // from 1 again, and the newest job of an id is the one meant.
    void listsNewestFirst_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("all") << 50 << 0 << QString() << QList<int>{1, 4, 3, 2, 1};
        QTest::newRow("limit") << 2 << 0 << QString() << QList<int>{1, 4};
        QTest::newRow("before the newest 1") << 50 << 1 << QString() << QList<int>{4, 3, 2, 1};
        QTest::newRow("before 3") << 50 << 3 << QString() << QList<int>{2, 1};
        QTest::newRow("before an unknown id") << 50 << 99 << QString() << QList<int>{};
        QTest::newRow("completed") << 50 << 0 << QStringLiteral("completed") << QList<int>{3, 2};
        QTest::newRow("completed before 3") << 50 << 3 << QStringLiteral("completed") << QList<int>{2};
        QTest::newRow("no limit") << 0 << 0 << QString() << QList<int>{};
    }
    void listsNewestFirst() {
        QFETCH(int, limit);
        QFETCH(int, before);
        QFETCH(QString, state);
        QFETCH(QList<int>, expected);
        QTemporaryDir dir;
        JobStore store({storePath(dir)});
        for (const int id : {1, 2, 3, 4, 1}) {
            const qint64 key = submit(store, id);
            if (id == 2 || id == 3) {
                QVERIFY(
                    store.update(key, {QStringLiteral("completed"), {}, {}, QDateTime::currentDateTimeUtc()})
                        .ok());
            }
        }
        QCOMPARE(ids(store.newest(limit, before ? std::optional<int>(before) : std::nullopt, state)),
                 expected);
        QCOMPARE(store.find(1)->key, store.newest(1).first().key);
    }

    // Finished jobs go by age and by count, oldest first; an unfinished one is never pruned, and
    // the background prune keeps the count bounded without being asked.
    void prunesFinishedJobsOnly() {
        QTemporaryDir dir;
        JobStore::Options options{storePath(dir)};
        options.maxCount = 5;
        options.pruneEvery = 4;
        options.maxAge = std::chrono::hours(1);
        {
            JobStore store(options);
            const qint64 unfinished = submit(store, 1);
            for (int id = 2; id <= 12; ++id) {
                QVERIFY(store.update(submit(store, id), {QStringLiteral("completed"), {}, {}, {}}).ok());
            }
            store.prune();
            QCOMPARE(store.count(), 5);
            QCOMPARE(ids(store.newest(50)), (QList<int>{12, 11, 10, 9, 1}));
            QCOMPARE(store.unfinished().first().key, unfinished);
        }
        // Age: jobs submitted two hours ago are gone, the recent one stays.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("age"));
            db.setDatabaseName(storePath(dir));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(
                QStringLiteral("UPDATE jobs SET submitted_at = submitted_at - 7200000 WHERE job_id < 12")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("age"));
        // Pruned at open in the background, or by this call, whichever comes first.
        JobStore store(options);
        store.prune();
        QCOMPARE(ids(store.newest(50)), (QList<int>{12, 1}));
        // The background prune: 20 more finished records bring the count back near the bound.
        for (int id = 13; id < 33; ++id) {
            QVERIFY(store.update(submit(store, id), {QStringLiteral("canceled"), {}, {}, {}}).ok());
        }
        QTRY_VERIFY(store.count() <= options.maxCount + options.pruneEvery);
    }

    // Print threads, the job thread and the GUI thread write at once: every record lands, keys
    // are unique.
    void manyThreadsAtOnce() {
        QTemporaryDir dir;
        JobStore store({storePath(dir)});
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        QList<QFuture<qint64>> futures;
        for (int i = 1; i <= 400; ++i) {
            futures.append(QtConcurrent::run(&pool, [&store, i] {
                const qint64 key = submit(store, i);
                const bool updated = store.update(key, {QStringLiteral("processing"), {}, {}, {}}).ok();
                return updated && !store.newest(5).isEmpty() ? key : 0;
            }));
        }
        std::set<qint64> keys;
        for (QFuture<qint64>& future : futures) {
            keys.insert(future.result());
        }
        QCOMPARE(keys.size(), size_t(400));
        QVERIFY(!keys.contains(0));
        QCOMPARE(store.count(), 400);
    }

    // A file this agent cannot read is kept, renamed with a timestamp, and a new store is made;
    // one written by a newer agent is left alone and refused.
    void damagedOrForeignFilesAreMovedAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << QStringLiteral("garbage");
        QTest::newRow("another program's database") << QStringLiteral("foreign");
        QTest::newRow("damaged pages") << QStringLiteral("damaged");
    }
    void damagedOrForeignFilesAreMovedAside() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = storePath(dir);
        if (kind == QLatin1String("garbage")) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, '\x5a'));
        } else if (kind == QLatin1String("foreign")) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        } else {
            {
                JobStore store({path});
                for (int id = 1; id <= 300; ++id) {
                    submit(store, id, QString(200, QLatin1Char('n')));
                }
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 16 * 4096);
            file.seek(4096); // the second page onwards: the schema's root stays, the tree breaks
            file.write(QByteArray(12 * 4096, '\xff'));
        }
        JobStore store({path});
        QCOMPARE(store.status(), JobStore::Status::Writable);
        QVERIFY(store.movedAsideTo().startsWith(path + QStringLiteral(".damaged-")));
        QVERIFY(QFile::exists(store.movedAsideTo()));
        QCOMPARE(store.count(), 0);
        QVERIFY(submit(store, 1) > 0);
    }

    void newerSchemaIsRefusedAndKept() {
        QTemporaryDir dir;
        const QString path = storePath(dir);
        {
            JobStore store({path});
            QVERIFY(submit(store, 5) > 0);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("PRAGMA user_version=%1").arg(JobStore::kSchemaVersion + 1)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        JobStore store({path});
        QCOMPARE(store.status(), JobStore::Status::Unavailable);
        QVERIFY2(store.problem().contains(QLatin1String("newer Tolvane")), qPrintable(store.problem()));
        QVERIFY(store.movedAsideTo().isEmpty());
        QVERIFY(!store.recordIntent(intent(QStringLiteral("x"))).ok());
    }

    // SQLite's lock refuses a second agent on the same file while the first keeps working; once
    // the first is gone, the file opens again with its jobs.
    void secondAgentIsRefused() {
        QTemporaryDir dir;
        auto first = std::make_unique<JobStore>(JobStore::Options{storePath(dir)});
        QVERIFY(submit(*first, 1) > 0);
        {
            JobStore second({storePath(dir)});
            QCOMPARE(second.status(), JobStore::Status::Unavailable);
            QVERIFY(second.heldByAnotherAgent());
            QVERIFY2(second.problem().contains(QLatin1String("Another Tolvane agent is using the job store")),
                     qPrintable(second.problem()));
            QVERIFY(second.movedAsideTo().isEmpty());
            QVERIFY(!second.recordIntent(intent(QStringLiteral("x"))).ok());
        }
        QVERIFY(submit(*first, 2) > 0);
        first.reset();
        JobStore again({storePath(dir)});
        QCOMPARE(ids(again.newest(10)), (QList<int>{2, 1}));
    }

    // A folder that cannot be made (a file is in the way) and, for users other than root, a
    // folder without write permission.
    void notWritable() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("state")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        JobStore store({storePath(dir)});
        QCOMPARE(store.status(), JobStore::Status::Unavailable);
        QVERIFY2(store.problem().startsWith(QLatin1String("The job store cannot be written: ")),
                 qPrintable(store.problem()));
        const auto written = store.recordIntent(intent(QStringLiteral("x")));
        QVERIFY(!written.ok());
        QCOMPARE(written.error, store.problem());
        QVERIFY(store.newest(10).isEmpty());
        if (geteuid() != 0) {
            const QString locked = dir.filePath(QStringLiteral("locked"));
            QVERIFY(QDir().mkpath(locked));
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
            JobStore readOnly({locked + QStringLiteral("/jobs.sqlite")});
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(readOnly.status(), JobStore::Status::Unavailable);
            QVERIFY2(readOnly.problem().contains(QLatin1String("not writable")),
                     qPrintable(readOnly.problem()));
        }
    }

    // The disk fills while the agent runs, and a store is opened on a full disk: both say so in
    // the words a print's 503 carries. A small tmpfs where this process may mount one; otherwise
    // a file-size limit stands in for the full disk.
    void diskFull() {
        QTemporaryDir dir;
        const QString mountPoint = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        const bool mounted =
            ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") == 0;
        const auto unmount = qScopeGuard([&] {
            if (mounted) {
                ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            }
        });
        const QString path = mountPoint + QStringLiteral("/jobs.sqlite");
        JobStore store({path});
        QCOMPARE(store.status(), JobStore::Status::Writable);
        QVERIFY(submit(store, 1) > 0);
        if (mounted) {
            QFile filler(mountPoint + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else {
            // Writes past the current size fail as on a full disk.
            qWarning("No tmpfs could be mounted here: a file-size limit stands in for the full disk");
            struct rlimit limit {};
            signal(SIGXFSZ, SIG_IGN);
            limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
            limit.rlim_cur = QFileInfo(path + QStringLiteral("-wal")).size();
            QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }
        {
            QString error;
            for (int i = 0; i < 200 && error.isEmpty(); ++i) {
                error = store.recordIntent(intent(QString(1000, QLatin1Char('x')))).error;
            }
            QVERIFY2(error.startsWith(QLatin1String("The job store cannot be written: ")), qPrintable(error));
            if (mounted) {
                QVERIFY2(error.contains(QLatin1String("the disk is full")), qPrintable(error));
            }
        }
        // What was recorded before stays readable.
        QCOMPARE(ids(store.newest(10)), QList<int>{1});
        if (mounted) {
            JobStore second({mountPoint + QStringLiteral("/other.sqlite")});
            QCOMPARE(second.status(), JobStore::Status::Unavailable);
            QVERIFY2(second.problem().contains(QLatin1String("the disk is full")),
                     qPrintable(second.problem()));
        } else {
            struct rlimit limit {
                RLIM_INFINITY, RLIM_INFINITY
            };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
};

QTEST_GUILESS_MAIN(TestJobStore)
#include "tst_job_store.moc"
