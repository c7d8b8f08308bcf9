/*
 * Keeps the print jobs of this agent in one SQLite file, behind a single connection guarded by a
 * mutex. The constructor opens, checks and migrates the file; until all of that has succeeded the
 * store is not writable, reads come back empty and writes return key 0 with the problem. A job's
 * row begins with recordIntent(), then gets its scheduler id from recordSubmitted() or is removed
 * by forget(), and follows update() until its state is a final one. Finished rows are deleted by
 * prune(), which runs on a background pool of one thread.
 */
#include "job_store.h"

#include "runtime/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace host {

namespace {

// SQLite's primary result codes, as Qt's driver reports them in nativeErrorCode().
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kReadOnly = 8;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantOpen = 14;
constexpr int kNotADatabase = 26;

// "Tolv": marks the file as this program's, so that a foreign SQLite file is told apart.
constexpr int kApplicationId = 0x546f6c76;

// The state of a row between recordIntent() and recordSubmitted(). It is not a final state, so
// such a row counts as unfinished and prune() leaves it alone.
const QString kSubmitting = QStringLiteral("submitting");

// Each version's step, applied in order inside one transaction; the index is the version it
// leads to minus one. A new version only appends.
const QStringList kMigrations[] = {
    {
        QStringLiteral("CREATE TABLE jobs ("
                       " key INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " job_id INTEGER,"
                       " job_uuid TEXT NOT NULL DEFAULT '',"
                       " queue TEXT NOT NULL,"
                       " printer TEXT NOT NULL,"
                       " name TEXT NOT NULL,"
                       " kind TEXT NOT NULL,"
                       " paper TEXT NOT NULL DEFAULT '',"
                       " copies INTEGER NOT NULL,"
                       " origin TEXT NOT NULL DEFAULT '',"
                       " submitted_at INTEGER NOT NULL,"
                       " state TEXT NOT NULL,"
                       " reasons TEXT NOT NULL DEFAULT '',"
                       " message TEXT NOT NULL DEFAULT '',"
                       " completed_at INTEGER,"
                       " finished INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX jobs_by_id ON jobs(job_id, key)"),
        QStringLiteral("CREATE INDEX jobs_by_state ON jobs(state, key)"),
        QStringLiteral("CREATE INDEX jobs_unfinished ON jobs(finished, key)"),
        QStringLiteral("CREATE TABLE store (name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
    },
    // 2: a batch's documents, the pages laid out, and the pages the scheduler counts as printed.
    // Jobs of version 1 read 0 for each: not known.
    {
        QStringLiteral("ALTER TABLE jobs ADD COLUMN documents INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE jobs ADD COLUMN pages INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE jobs ADD COLUMN pages_completed INTEGER NOT NULL DEFAULT 0"),
    },
};
// migrate() indexes kMigrations up to kSchemaVersion, so a version raised without its step would
// read past the array's end.
static_assert(std::size(kMigrations) == JobStore::kSchemaVersion);

// readJob() reads these by position: a column added here goes at the end and gets the next index
// there, or the fields after it shift.
const QString kColumns =
    QStringLiteral("key, job_id, job_uuid, queue, printer, name, kind, paper, copies, origin, "
                   "submitted_at, state, reasons, message, completed_at, documents, pages, pages_completed");

// The single definition of a job's end, used for the finished column and for
// StoredJob::finished(). A state not listed here, a new or misspelt one included, keeps its job
// unfinished and out of reach of prune().
bool finishedState(const QString& state) {
    return state == QLatin1String("canceled") || state == QLatin1String("aborted") ||
           state == QLatin1String("completed") || state == QLatin1String("unknown");
}

// SQLite's extended codes carry the primary code in their low byte: 261 (busy during recovery) &
// 0xff is 5, kBusy. Without the mask such errors would match none of the constants above. -1 means
// the driver gave no number.
int primaryCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

QString errorText(const QSqlError& error) {
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// Qt binds a null QString as SQL NULL; the text columns hold "" for "none".
QString notNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// An invalid time is bound as a typed null, so the column holds SQL NULL rather than a number, and
// fromMs() turns it back into an invalid QDateTime.
QVariant msOrNull(const QDateTime& time) {
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType::fromType<qint64>());
}

QDateTime fromMs(const QVariant& value) {
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// The query must select kColumns and stand on a row. A NULL job_id becomes 0, which is how callers
// recognise an intent whose submission has not been recorded.
StoredJob readJob(const QSqlQuery& query) {
    StoredJob job;
    job.key = query.value(0).toLongLong();
    job.id = query.value(1).isNull() ? 0 : query.value(1).toInt();
    job.uuid = query.value(2).toString();
    job.queue = query.value(3).toString();
    job.printer = query.value(4).toString();
    job.name = query.value(5).toString();
    job.kind = query.value(6).toString();
    job.paper = query.value(7).toString();
    job.copies = query.value(8).toInt();
    job.origin = query.value(9).toString();
    job.submittedAt = fromMs(query.value(10));
    job.state = query.value(11).toString();
    const QString reasons = query.value(12).toString();
    // Splitting an empty string would give a list holding one empty reason, not an empty list; the
    // comma is the separator update() joins with.
    job.reasons = reasons.isEmpty() ? QStringList() : reasons.split(QLatin1Char(','));
    job.message = query.value(13).toString();
    job.completedAt = fromMs(query.value(14));
    job.documents = query.value(15).toInt();
    job.pages = query.value(16).toInt();
    job.pagesCompleted = query.value(17).toInt();
    return job;
}

// Qt's connection names are global to the process, and adding a name again replaces the earlier
// connection; the counter gives each store its own.
std::atomic<int> connectionCount{0};

} // namespace

bool StoredJob::finished() const {
    return finishedState(state);
}

// Construction does not fail outwardly: the caller learns from status() and problem() whether the
// store can be used. With one background thread, prunes run one after another.
JobStore::JobStore(Options options)
    : m_options(std::move(options))
    , m_connection(QStringLiteral("tolvane-job-store-%1").arg(++connectionCount)) {
    m_background.setMaxThreadCount(1);
    open();
    if (m_status == Status::Writable) {
        m_background.start([this] { prune(); });
    }
}

JobStore::~JobStore() {
    // Waits before taking the mutex: a prune under way needs that same mutex, so waiting with it
    // held would deadlock.
    m_background.waitForDone();
    const QMutexLocker lock(&m_mutex);
    close();
}

JobStore::Status JobStore::status() const {
    const QMutexLocker lock(&m_mutex);
    return m_status;
}

QString JobStore::problem() const {
    const QMutexLocker lock(&m_mutex);
    return m_problem;
}

bool JobStore::heldByAnotherAgent() const {
    const QMutexLocker lock(&m_mutex);
    return m_locked;
}

QString JobStore::movedAsideTo() const {
    const QMutexLocker lock(&m_mutex);
    return m_movedAside;
}

// Takes no lock, since no method here changes m_options after construction.
QString JobStore::path() const {
    return m_options.path;
}

// Called with the mutex held. Does nothing when no connection was added, so it may follow any
// failed step.
void JobStore::close() {
    if (m_db.isValid()) {
        m_db.close();
        // Qt wants no QSqlDatabase left that refers to a connection when its name is removed, so
        // the member is emptied first.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void JobStore::open() {
    const QMutexLocker lock(&m_mutex);
    const QFileInfo file(m_options.path);
    if (!QDir().mkpath(file.absolutePath())) {
        m_problem = QStringLiteral("The job store cannot be written: its folder %1 cannot be made")
                        .arg(file.absolutePath());
        return;
    }
    QString why;
    int code = 0;
    if (openFile(&why, &code)) {
        return;
    }
    // Only a damaged or foreign file is moved aside, and only once. A file with a newer schema
    // (-3) is not in this list: it stays where it is and the store stays unavailable. A lock, a
    // full disk or missing rights say nothing against the contents, so those leave the file in
    // place too.
    if (code == kCorrupt || code == kNotADatabase || code == -2) {
        // The file is not a store this agent can read: keep it for whoever wants to look, and
        // start again rather than refuse to print.
        close();
        moveAside(why);
        // The path is free after the move, so this makes a new file. If it fails too, `why` and
        // `code` now describe the second attempt, and the messages below are about that one.
        if (openFile(&why, &code)) {
            return;
        }
    }
    close();
    m_locked = code == kBusy || code == kLocked;
    if (m_locked) {
        m_problem =
            QStringLiteral("Another Tolvane agent is using the job store %1: stop it first, or give this "
                           "one a store of its own")
                .arg(m_options.path);
    } else if (code == kFull) {
        m_problem =
            QStringLiteral("The job store cannot be written: the disk is full (%1)").arg(m_options.path);
    } else if (code == kReadOnly || code == kCantOpen) {
        m_problem = QStringLiteral("The job store cannot be written: %1 is not writable (%2)")
                        .arg(m_options.path, why);
    } else {
        // Also reached by a newer schema (-3), whose reason is already a readable text in `why`.
        m_problem = QStringLiteral("The job store cannot be written: %1 (%2)").arg(why, m_options.path);
    }
}

// Opens, claims and migrates the file; false with the reason and SQLite's code (-2: a foreign or
// newer file) when it cannot be used.
bool JobStore::openFile(QString* why, int* code) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(m_options.path);
    // A second agent is told at once, not after a long wait.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=500"));
    if (!m_db.open()) {
        *why = errorText(m_db.lastError());
        *code = primaryCode(m_db.lastError());
        // An error without a number is treated as a file that cannot be opened, so that open()
        // reports it as not writable.
        if (*code == -1) {
            *code = kCantOpen;
        }
        return false;
    }
    QSqlQuery query(m_db);
    const auto fail = [&](const QSqlQuery& failed) {
        *why = errorText(failed.lastError());
        *code = primaryCode(failed.lastError());
        return false;
    };
    // Exclusive before WAL: the lock is held for as long as this agent runs (a second agent is
    // refused), and the WAL index lives in memory rather than in a -shm file.
    if (!query.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"))) {
        return fail(query);
    }
    // SQLite opens a file lazily, so this first read is where a file that is no database, or one
    // locked by another agent, shows itself, rather than in open() above.
    if (!query.exec(QStringLiteral("PRAGMA application_id")) || !query.next()) {
        return fail(query);
    }
    const int applicationId = query.value(0).toInt();
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        return fail(query);
    }
    const int version = query.value(0).toInt();
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next()) {
        return fail(query);
    }
    // A file just created has no tables and an application id of 0. It must pass the check below,
    // which would otherwise take each new store for a foreign one.
    const bool empty = query.value(0).toInt() == 0;
    if (applicationId != kApplicationId && !empty) {
        *why = QStringLiteral("a database of another program");
        *code = -2;
        return false;
    }
    if (version > kSchemaVersion) {
        // Written by a newer agent: moving it aside would lose its jobs for a downgrade.
        *why = QStringLiteral("written by a newer Tolvane (schema %1, this one knows %2)")
                   .arg(version)
                   .arg(kSchemaVersion);
        *code = -3;
        return false;
    }
    // Run before anything is written, so that a damaged file is set aside as it was found. A sound
    // one answers with the single row "ok".
    if (!empty && (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())) {
        return fail(query);
    }
    if (!empty && query.value(0).toString() != QLatin1String("ok")) {
        // Its first line names only the database ("*** in database main ***"); the next one says what.
        const QStringList lines = query.value(0).toString().split(QLatin1Char('\n'));
        *why = lines.size() > 1 && lines[0].startsWith(QLatin1String("***")) ? lines[1] : lines[0];
        *code = kCorrupt;
        return false;
    }
    // Switching to WAL alters the file, so it comes after the checks: a foreign, newer or damaged
    // file has been turned away by now.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()) {
        return fail(query);
    }
    // With WAL, NORMAL loses at most the last commits on a power cut, never the file; a crash of
    // the agent alone loses nothing.
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        return fail(query);
    }
    if (!migrate(why, code)) {
        return false;
    }
    // Job names and the callers' origins are the user's business alone.
    QFile::setPermissions(m_options.path, QFile::ReadOwner | QFile::WriteOwner);
    // Set only here, once every step has succeeded; the other methods test it before they touch
    // the database.
    m_status = Status::Writable;
    m_problem.clear();
    return true;
}

// Brings the schema to this version and writes once, which also proves the file and its folder
// writable and the disk not full, and takes the write lock that refuses a second agent.
bool JobStore::migrate(QString* why, int* code) {
    QSqlQuery query(m_db);
    const auto fail = [&](const QSqlQuery& failed) {
        *why = errorText(failed.lastError());
        *code = primaryCode(failed.lastError());
        // The error is copied first, since the rollback runs a statement of its own. When BEGIN
        // itself failed there is nothing to roll back, and the result is ignored.
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // IMMEDIATE takes the write lock now rather than at the first write, so a lock held elsewhere
    // is met before any step has run.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return fail(query);
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        return fail(query);
    }
    const int version = query.value(0).toInt();
    // The stored version is the index of the first step still to run: 0 runs both, 1 runs only
    // kMigrations[1] and adds the three columns to the existing table, 2 runs none.
    for (int step = version; step < kSchemaVersion; ++step) {
        for (const QString& statement : kMigrations[step]) {
            if (!query.exec(statement)) {
                return fail(query);
            }
        }
    }
    if (version < kSchemaVersion) {
        if (!query.exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId)) ||
            !query.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion))) {
            return fail(query);
        }
    }
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO store (name, value) VALUES ('openedAt', ?)"));
    query.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (!query.exec() || !query.exec(QStringLiteral("COMMIT"))) {
        return fail(query);
    }
    return true;
}

void JobStore::moveAside(const QString& why) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
    const QString target = m_options.path + QStringLiteral(".damaged-") + stamp;
    QFile::rename(m_options.path, target);
    // SQLite finds the log by the database's name plus "-wal". It moves under the matching name,
    // so that commits still in it stay with the old file and the new store does not start beside a
    // stale log.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFile::exists(m_options.path + suffix)) {
            QFile::rename(m_options.path + suffix, target + suffix);
        }
    }
    m_movedAside = target;
    qCWarning(lcPrint).noquote() << QStringLiteral(
                                        "The job store %1 could not be read (%2): moved aside to %3, "
                                        "a new store was made")
                                        .arg(m_options.path, why, target);
}

// Key 0 is the sign of failure: AUTOINCREMENT keys start at 1, so no row has it. Call with the
// mutex held.
StoreWrite JobStore::unavailable() const {
    return {0, m_problem};
}

// Call with the mutex held. The status stays Writable and m_problem is untouched, so a passing
// trouble such as a full disk fails this write only and the next one is tried again.
StoreWrite JobStore::failedWrite(const QString& what, int code, const QString& text) {
    QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    QString why;
    if (code == kFull) {
        why = QStringLiteral("the disk is full (%1)").arg(m_options.path);
    } else if (code == kReadOnly) {
        why = QStringLiteral("%1 is not writable").arg(m_options.path);
    } else {
        why = QStringLiteral("%1 (%2)").arg(text, m_options.path);
    }
    qCWarning(lcPrint).noquote() << QStringLiteral("Job store: %1 failed: %2").arg(what, why);
    return {0, QStringLiteral("The job store cannot be written: ") + why};
}

// The row is made without a job_id: find() and newest() do not see it, while unfinished() and
// hasUnfinished() do. The returned key is what recordSubmitted(), update() and forget() need.
StoreWrite JobStore::recordIntent(const JobIntent& intent) {
    StoreWrite written;
    {
        // Held for this block only, so the pruning below is queued with the mutex free.
        const QMutexLocker lock(&m_mutex);
        if (m_status != Status::Writable) {
            return unavailable();
        }
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("INSERT INTO jobs (queue, printer, name, kind, paper, copies, origin, "
                                     "submitted_at, state, job_uuid, documents, pages) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(notNull(intent.queue));
        query.addBindValue(notNull(intent.printer));
        query.addBindValue(notNull(intent.name));
        query.addBindValue(notNull(intent.kind));
        query.addBindValue(notNull(intent.paper));
        query.addBindValue(intent.copies);
        query.addBindValue(notNull(intent.origin));
        query.addBindValue(QDateTime::currentMSecsSinceEpoch());
        query.addBindValue(kSubmitting);
        query.addBindValue(notNull(intent.uuid));
        query.addBindValue(intent.documents);
        query.addBindValue(intent.pages);
        if (!query.exec()) {
            return failedWrite(QStringLiteral("recording a print"), primaryCode(query.lastError()),
                               errorText(query.lastError()));
        }
        written.key = query.lastInsertId().toLongLong();
    }
    // Counts recorded prints, as a failed insert has returned above. With pruneEvery at 3, the
    // third one queues a prune and the count starts again at 0.
    if (++m_sincePrune >= m_options.pruneEvery) {
        m_sincePrune = 0;
        m_background.start([this] { prune(); });
    }
    return written;
}

// Turns an intent into a followed job. From here find() answers for the id, which lets
// EventForwarder release the events it held for it. The finished column keeps the 0 it was
// inserted with.
StoreWrite JobStore::recordSubmitted(qint64 key, int id, const QString& uuid) {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return unavailable();
    }
    QSqlQuery query(m_db);
    query.prepare(
        QStringLiteral("UPDATE jobs SET job_id = ?, job_uuid = ?, state = 'pending' WHERE key = ?"));
    query.addBindValue(id);
    query.addBindValue(notNull(uuid));
    query.addBindValue(key);
    if (!query.exec()) {
        return failedWrite(QStringLiteral("recording job %1").arg(id), primaryCode(query.lastError()),
                           errorText(query.lastError()));
    }
    return {key, {}};
}

// Removes the row altogether. An intent left behind would count as unfinished and keep
// hasUnfinished() true.
StoreWrite JobStore::forget(qint64 key) {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return unavailable();
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM jobs WHERE key = ?"));
    query.addBindValue(key);
    if (!query.exec()) {
        return failedWrite(QStringLiteral("dropping a job the scheduler did not take"),
                           primaryCode(query.lastError()), errorText(query.lastError()));
    }
    return {key, {}};
}

// Replaces state, reasons, message and completion time as a whole: an invalid completedAt clears
// the stored one, so a caller that wants to keep it passes it again, as EventForwarder::record()
// does.
StoreWrite JobStore::update(qint64 key, const JobUpdate& update) {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return unavailable();
    }
    QSqlQuery query(m_db);
    query.prepare(
        QStringLiteral("UPDATE jobs SET state = ?, reasons = ?, message = ?, completed_at = ?, "
                       "finished = ?, pages_completed = coalesce(?, pages_completed) WHERE key = ?"));
    query.addBindValue(notNull(update.state));
    query.addBindValue(notNull(update.reasons.join(QLatin1Char(','))));
    query.addBindValue(notNull(update.message));
    query.addBindValue(msOrNull(update.completedAt));
    // Derived from the state in the same statement, so the column the queries filter on agrees
    // with StoredJob::finished().
    query.addBindValue(finishedState(update.state) ? 1 : 0);
    // An absent count is bound as NULL, and coalesce() then keeps the pages already stored; a
    // count of 0 does overwrite them.
    query.addBindValue(update.pagesCompleted ? QVariant(*update.pagesCompleted)
                                             : QVariant(QMetaType::fromType<int>()));
    query.addBindValue(key);
    if (!query.exec()) {
        return failedWrite(QStringLiteral("updating a job"), primaryCode(query.lastError()),
                           errorText(query.lastError()));
    }
    return {key, {}};
}

// The schema lets several rows share a scheduler id, and the highest key, the latest recorded,
// wins. A failed query looks the same as an unknown id.
std::optional<StoredJob> JobStore::find(int id) const {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return std::nullopt;
    }
    QSqlQuery query(m_db);
    query.prepare(
        QStringLiteral("SELECT %1 FROM jobs WHERE job_id = ? ORDER BY key DESC LIMIT 1").arg(kColumns));
    query.addBindValue(id);
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return readJob(query);
}

// Lists newest first, without intents, as they have no id to show. A limit of 0 or less gives an
// empty list; SQLite would read a negative one as no limit.
QList<StoredJob> JobStore::newest(int limit, std::optional<int> before, const QString& state) const {
    const QMutexLocker lock(&m_mutex);
    QList<StoredJob> jobs;
    if (m_status != Status::Writable || limit <= 0) {
        return jobs;
    }
    QString sql = QStringLiteral("SELECT %1 FROM jobs WHERE job_id IS NOT NULL").arg(kColumns);
    if (before) {
        // Pages by key, the order of recording, not by id. With keys 10, 11, 12 holding ids 40,
        // 41, 42, `before` 41 gives key 10 only. For an id not stored, max() is NULL, the
        // comparison is never true and the list is empty.
        sql += QStringLiteral(" AND key < (SELECT max(key) FROM jobs WHERE job_id = :before)");
    }
    if (!state.isEmpty()) {
        sql += QStringLiteral(" AND state = :state");
    }
    sql += QStringLiteral(" ORDER BY key DESC LIMIT :limit");
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(sql);
    // Bound under the same conditions that added the placeholders; the two must change together.
    if (before) {
        query.bindValue(QStringLiteral(":before"), *before);
    }
    if (!state.isEmpty()) {
        query.bindValue(QStringLiteral(":state"), state);
    }
    query.bindValue(QStringLiteral(":limit"), limit);
    if (!query.exec()) {
        qCWarning(lcPrint).noquote() << QStringLiteral("Job store: listing failed: ") +
                                            errorText(query.lastError());
        return jobs;
    }
    while (query.next()) {
        jobs.append(readJob(query));
    }
    return jobs;
}

// Oldest first, intents included with id 0, so a caller that asks the scheduler about each job has
// to skip those.
QList<StoredJob> JobStore::unfinished() const {
    const QMutexLocker lock(&m_mutex);
    QList<StoredJob> jobs;
    if (m_status != Status::Writable) {
        return jobs;
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM jobs WHERE finished = 0 ORDER BY key").arg(kColumns))) {
        return jobs;
    }
    while (query.next()) {
        jobs.append(readJob(query));
    }
    return jobs;
}

// Stops at the first row found. A store that is not writable or a failed query answers false, so
// EventForwarder then follows only for its demand.
bool JobStore::hasUnfinished() const {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return false;
    }
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT 1 FROM jobs WHERE finished = 0 LIMIT 1")) && query.next();
}

qint64 JobStore::count() const {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return 0;
    }
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT count(*) FROM jobs")) && query.next()
               ? query.value(0).toLongLong()
               : 0;
}

// Takes the mutex itself, so it must not be called with it held. A failed deletion is not
// reported; its rows remain for a later prune.
qint64 JobStore::prune() {
    const QMutexLocker lock(&m_mutex);
    if (m_status != Status::Writable) {
        return 0;
    }
    QSqlQuery query(m_db);
    // Age is measured from submission, not completion: a job that waited in its queue longer than
    // maxAge can go at the first prune after it finishes.
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() -
                          std::chrono::duration_cast<std::chrono::milliseconds>(m_options.maxAge).count();
    query.prepare(QStringLiteral("DELETE FROM jobs WHERE finished = 1 AND submitted_at < ?"));
    query.addBindValue(oldest);
    if (!query.exec()) {
        return 0;
    }
    qint64 removed = query.numRowsAffected();
    // Past the count, the oldest finished jobs go first; unfinished ones are still followed.
    query.prepare(QStringLiteral("DELETE FROM jobs WHERE key IN (SELECT key FROM jobs WHERE finished = 1 "
                                 "ORDER BY key LIMIT max(0, (SELECT count(*) FROM jobs) - ?))"));
    // With 1,050 rows and a maxCount of 1,000 the limit is 50, the oldest finished rows; if only
    // 20 are finished, those go and 1,030 remain. With 900 rows the difference is -100, which
    // SQLite would take as no limit and delete each finished job; max(0, ...) makes it none.
    query.addBindValue(m_options.maxCount);
    if (query.exec()) {
        removed += query.numRowsAffected();
    }
    return removed;
}

} // namespace host
