/*
 * Takes the place of the real printing back end in tests. Each overridden operation turns its
 * parameters into a FakeCall, appends it to the call list, looks up the script stored under the
 * method's name and converts the resulting FakeAnswer to the typed result the interface promises.
 * A test steers it by replacing scripts, directly or through the invokable setters, and then reads
 * back what was recorded. Listing printers can also be held between recording and answering, to
 * show a caller in its waiting state. Nothing here is locked, so calls and setters belong on one
 * thread.
 */
#pragma once

// A print service that answers each call from a script and records every call, for the routes'
// and the dashboard's tests. Calls are recorded as the method's name and its arguments as a map
// (the jobs' members in a fixed order), so a case can compare what reached the service as text.

#include "print_service/print_service.h"

#include <QCborArray>
#include <QCborMap>
#include <QHash>
#include <QVariantList>

#include <QCoroSignal>
#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <vector>

namespace testing {

/// One call as the fake received it.
struct FakeCall {
    // Serves as the key of the script table too, so the name in an override and the one given to
    // answer() must match exactly.
    QString method; ///< printerlist, getPaperSizes, setDefaultPrinter, printDocument, printPdf,
                    ///< printBytes, printText, printBatch, jobState, cancelJob, recentJobs
    QCborValue arguments{QCborSimpleType::Undefined};
    // An undefined value marks a call without parameters, which is how printers() records itself;
    // an empty map would still count as arguments.
    [[nodiscard]] bool hasArguments() const { return !arguments.isUndefined(); }
};

/// How the fake answers one call: a value (a list, a map, a boolean) or an error.
struct FakeAnswer {
    // Decides which of the two other fields counts: value when true, error when false. The
    // factories below fill the fields by position, so their order matters.
    bool ok = true;
    QCborValue value;
    printing::Error error;

    static FakeAnswer success(QCborValue value) { return {true, std::move(value), {}}; }
    static FakeAnswer failure(printing::ErrorCode code, QString message) {
        return {false, {}, {code, std::move(message)}};
    }
};

class FakePrintService : public printing::PrintService {
    Q_OBJECT
public:
    using Script = std::function<FakeAnswer(const FakeCall&)>;

    // Gives each method name the overrides use a succeeding script, so a test replaces just the
    // ones it cares about.
    explicit FakePrintService(QObject* parent = nullptr)
        : printing::PrintService(parent) {
        answer(QStringLiteral("printerlist"), FakeAnswer::success(QCborArray()));
        answer(QStringLiteral("setDefaultPrinter"), FakeAnswer::success(true));
        answer(QStringLiteral("recentJobs"), FakeAnswer::success(QCborArray()));
        answer(QStringLiteral("getPaperSizes"), FakeAnswer::success(QCborArray()));
        // Echoes the requested job name with the fixed id 77, so a job named "Label" yields a
        // receipt for "Label" and 77.
        const Script printed = [](const FakeCall& call) {
            return FakeAnswer::success(
                QCborMap{{QStringLiteral("jobName"), call.arguments.toMap().value(QStringLiteral("jobName"))},
                         {QStringLiteral("jobId"), 77}});
        };
        answer(QStringLiteral("printDocument"), printed);
        answer(QStringLiteral("printPdf"), printed);
        answer(QStringLiteral("printBytes"), printed);
        answer(QStringLiteral("printText"), printed);
        // The document count follows the request while the page count is fixed: a batch of two
        // documents reports 2 documents and 5 pages.
        answer(QStringLiteral("printBatch"), [](const FakeCall& call) {
            const QCborMap arguments = call.arguments.toMap();
            return FakeAnswer::success(QCborMap{
                {QStringLiteral("jobName"), arguments.value(QStringLiteral("jobName"))},
                {QStringLiteral("jobId"), 78},
                {QStringLiteral("documents"), arguments.value(QStringLiteral("documents")).toArray().size()},
                {QStringLiteral("pages"), 5}});
        });
        // Shared by the cancel and the state query: asked about job 12, either reports id 12 as
        // canceled.
        const Script cancelled = [](const FakeCall& call) {
            return FakeAnswer::success(
                QCborMap{{QStringLiteral("id"), call.arguments.toMap().value(QStringLiteral("jobId"))},
                         {QStringLiteral("state"), QStringLiteral("canceled")}});
        };
        answer(QStringLiteral("cancelJob"), cancelled);
        answer(QStringLiteral("jobState"), cancelled);
    }

    void answer(const QString& method, FakeAnswer fixed) {
        // Inserting replaces the method's earlier script, and the answer is captured by value, so
        // it repeats until another is set.
        m_scripts.insert(method, [fixed](const FakeCall&) { return fixed; });
    }
    void answer(const QString& method, Script script) { m_scripts.insert(method, std::move(script)); }
    void fail(const QString& method, printing::ErrorCode code, const QString& message) {
        answer(method, FakeAnswer::failure(code, message));
    }

    // Refers to the live list: a further call may move the elements and clearCalls() removes them,
    // so copy what must last.
    [[nodiscard]] const std::vector<FakeCall>& calls() const { return m_calls; }

    // For QML.
    /// While held, printer listings wait until release().
    Q_INVOKABLE void hold() { m_holding = true; }
    // The flag is cleared before the signal goes out, so a listing started in response to it is
    // not held again.
    Q_INVOKABLE void release() {
        m_holding = false;
        Q_EMIT released();
    }
    /// The next listings answer with these records.
    Q_INVOKABLE void setPrinters(const QVariantList& records) {
        answer(QStringLiteral("printerlist"), FakeAnswer::success(QCborArray::fromVariantList(records)));
    }
    /// Whether a new default printer is accepted (refused: "Failed to set system default printer").
    Q_INVOKABLE void setDefaultAccepted(bool accepted) {
        if (accepted) {
            answer(QStringLiteral("setDefaultPrinter"), FakeAnswer::success(true));
        } else {
            fail(QStringLiteral("setDefaultPrinter"), printing::ErrorCode::DefaultNotSet,
                 QStringLiteral("Failed to set system default printer: not saved"));
        }
    }
    Q_INVOKABLE int callCount(const QString& method) const {
        return int(std::count_if(m_calls.begin(), m_calls.end(),
                                 [&](const FakeCall& call) { return call.method == method; }));
    }
    // Empty when no such call has been recorded: the lookup then goes through an empty map and an
    // undefined value.
    Q_INVOKABLE QString lastDefaultPrinter() const {
        return lastArguments(QStringLiteral("setDefaultPrinter"))
            .value(QStringLiteral("printerName"))
            .toString();
    }
    // Scripts and the hold stay as they are; only the record is emptied.
    Q_INVOKABLE void clearCalls() { m_calls.clear(); }
    /// What recent jobs answers from now on.
    Q_INVOKABLE void setRecentJobs(const QVariantList& jobs) {
        answer(QStringLiteral("recentJobs"), FakeAnswer::success(QCborArray::fromVariantList(jobs)));
    }
    /// The error a cancel answers from now on ("JOB_FINISHED", "JOB_NOT_FOUND"); empty: it cancels.
    Q_INVOKABLE void setCancelError(const QString& code) {
        if (code.isEmpty()) {
            // Same answer as the constructor's script, so an empty code undoes an earlier error.
            answer(QStringLiteral("cancelJob"), [](const FakeCall& call) {
                return FakeAnswer::success(
                    QCborMap{{QStringLiteral("id"), call.arguments.toMap().value(QStringLiteral("jobId"))},
                             {QStringLiteral("state"), QStringLiteral("canceled")}});
            });
        } else if (code == QLatin1String("JOB_NOT_FOUND")) {
            fail(QStringLiteral("cancelJob"), printing::ErrorCode::JobNotFound,
                 QStringLiteral("Job not found"));
        } else {
            // Any other non-empty code lands here, not just JOB_FINISHED.
            fail(QStringLiteral("cancelJob"), printing::ErrorCode::JobFinished,
                 QStringLiteral("The job has already finished"));
        }
    }
    Q_INVOKABLE qint64 lastCancelledJob() const {
        // Yields -1 when no cancel was recorded; a cancel answered with an error still counts.
        return lastArguments(QStringLiteral("cancelJob")).value(QStringLiteral("jobId")).toInteger(-1);
    }
    /// Why a PDF print fails from now on; empty: it succeeds as job 77.
    Q_INVOKABLE void setPrintRefusal(const QString& message) {
        if (message.isEmpty()) {
            answer(QStringLiteral("printPdf"), [](const FakeCall& call) {
                return FakeAnswer::success(QCborMap{
                    {QStringLiteral("jobName"), call.arguments.toMap().value(QStringLiteral("jobName"))},
                    {QStringLiteral("jobId"), 77}});
            });
        } else {
            fail(QStringLiteral("printPdf"), printing::ErrorCode::PrintFailed, message);
        }
    }
    /// The last PDF print: printerName, width, height, jobName, and whether the bytes are a PDF.
    Q_INVOKABLE QVariantMap lastPdf() const {
        const QCborMap arguments = lastArguments(QStringLiteral("printPdf"));
        // Each PDF print records at least a printer name, so an empty map means there was none.
        if (arguments.isEmpty()) {
            return {};
        }
        // A size the job left out reads as 0 here, since a missing key converts to 0. The PDF
        // check looks no further than the first five bytes.
        return {{QStringLiteral("printerName"), arguments.value(QStringLiteral("printerName")).toString()},
                {QStringLiteral("width"), arguments.value(QStringLiteral("width")).toDouble()},
                {QStringLiteral("height"), arguments.value(QStringLiteral("height")).toDouble()},
                {QStringLiteral("jobName"), arguments.value(QStringLiteral("jobName")).toString()},
                {QStringLiteral("isPdf"),
                 arguments.value(QStringLiteral("pdfBytes")).toByteArray().startsWith("%PDF-")}};
    }
    /// What the dashboard hears when a print through this agent succeeds.
    Q_INVOKABLE void announceJob() { Q_EMIT jobsChanged(); }

    [[nodiscard]] QCoro::Task<printing::Result<QCborArray>> printers() override {
        const FakeCall call{QStringLiteral("printerlist")};
        // Recorded before the wait, so a test can see that a held listing has been asked for.
        m_calls.push_back(call);
        if (m_holding) {
            // One release() wakes all listings waiting at that moment; the flag is not tested
            // again afterwards.
            co_await qCoro(this, &FakePrintService::released);
        }
        // The script is looked up after the wait: records set between hold() and release() are the
        // ones a held listing returns.
        co_return listOf(answerTo(call));
    }
    [[nodiscard]] QCoro::Task<printing::Result<QCborArray>> paperSizes(QString printerName) override {
        co_return listOf(record(
            {QStringLiteral("getPaperSizes"), QCborMap{{QStringLiteral("printerName"), printerName}}}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<bool>> setDefaultPrinter(QString printerName) override {
        const FakeAnswer answer = record(
            {QStringLiteral("setDefaultPrinter"), QCborMap{{QStringLiteral("printerName"), printerName}}});
        if (!answer.ok) {
            co_return answer.error;
        }
        // A scripted value that is not a boolean reads as false.
        co_return answer.value.toBool();
    }
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::ImageJob job) override {
        QCborMap arguments;
        // Insertion order is the order a text comparison sees, so keep it when adding a member.
        arguments.insert(QStringLiteral("printerName"), job.printerName);
        arguments.insert(QStringLiteral("imageBytes"), job.image);
        // An image job's sizes are recorded unconditionally; the PDF, text and batch forms record
        // a size when one is set.
        arguments.insert(QStringLiteral("width"), QCborValue(job.widthMm));
        arguments.insert(QStringLiteral("height"), QCborValue(job.heightMm));
        arguments.insert(QStringLiteral("copies"), job.copies);
        arguments.insert(QStringLiteral("jobName"), job.jobName);
        // Left out when empty, so a test can tell a job without an origin from one that has it.
        if (!job.origin.isEmpty()) {
            arguments.insert(QStringLiteral("origin"), job.origin);
        }
        co_return receiptOf(record({QStringLiteral("printDocument"), arguments}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>> print(printing::PdfJob job) override {
        QCborMap arguments;
        arguments.insert(QStringLiteral("printerName"), job.printerName);
        arguments.insert(QStringLiteral("pdfBytes"), job.pdf);
        // Tests whether a size was given, not its value: a size of 0 would still be recorded, and
        // an absent one leaves no key.
        if (job.widthMm) {
            arguments.insert(QStringLiteral("width"), QCborValue(*job.widthMm));
        }
        if (job.heightMm) {
            arguments.insert(QStringLiteral("height"), QCborValue(*job.heightMm));
        }
        if (job.pages) {
            arguments.insert(QStringLiteral("pages"), *job.pages);
        }
        arguments.insert(QStringLiteral("copies"), job.copies);
        arguments.insert(QStringLiteral("jobName"), job.jobName);
        if (!job.origin.isEmpty()) {
            arguments.insert(QStringLiteral("origin"), job.origin);
        }
        co_return receiptOf(record({QStringLiteral("printPdf"), arguments}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::BytesJob job) override {
        QCborMap arguments;
        arguments.insert(QStringLiteral("printerName"), job.printerName);
        arguments.insert(QStringLiteral("data"), job.data);
        arguments.insert(QStringLiteral("copies"), job.copies);
        arguments.insert(QStringLiteral("jobName"), job.jobName);
        if (!job.origin.isEmpty()) {
            arguments.insert(QStringLiteral("origin"), job.origin);
        }
        co_return receiptOf(record({QStringLiteral("printBytes"), arguments}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::TextJob job) override {
        QCborMap arguments;
        arguments.insert(QStringLiteral("printerName"), job.printerName);
        // Decoded from UTF-8, so the record holds text, not bytes; invalid sequences appear as
        // replacement characters.
        arguments.insert(QStringLiteral("text"), QString::fromUtf8(job.text));
        if (job.widthMm) {
            arguments.insert(QStringLiteral("width"), QCborValue(*job.widthMm));
        }
        if (job.heightMm) {
            arguments.insert(QStringLiteral("height"), QCborValue(*job.heightMm));
        }
        arguments.insert(QStringLiteral("copies"), job.copies);
        arguments.insert(QStringLiteral("jobName"), job.jobName);
        if (!job.origin.isEmpty()) {
            arguments.insert(QStringLiteral("origin"), job.origin);
        }
        co_return receiptOf(record({QStringLiteral("printText"), arguments}));
    }
    /// A batch as a map: its members, and "documents" as a list of maps of each document's
    /// members (content as its bytes, text as text).
    [[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
    print(printing::BatchJob job) override {
        QCborMap arguments;
        arguments.insert(QStringLiteral("printerName"), job.printerName);
        if (job.widthMm) {
            arguments.insert(QStringLiteral("width"), QCborValue(*job.widthMm));
        }
        if (job.heightMm) {
            arguments.insert(QStringLiteral("height"), QCborValue(*job.heightMm));
        }
        arguments.insert(QStringLiteral("copies"), job.copies);
        arguments.insert(QStringLiteral("jobName"), job.jobName);
        if (!job.origin.isEmpty()) {
            arguments.insert(QStringLiteral("origin"), job.origin);
        }
        QCborArray documents;
        for (const printing::BatchDocument& document : job.documents) {
            QCborMap map;
            map.insert(QStringLiteral("kind"), printing::kindName(document.kind));
            // The key depends on the kind: a text document has text and no content, the other
            // kinds the reverse.
            if (document.kind == printing::BatchDocument::Kind::Text) {
                map.insert(QStringLiteral("text"), QString::fromUtf8(document.content));
            } else {
                map.insert(QStringLiteral("content"), document.content);
            }
            if (document.widthMm) {
                map.insert(QStringLiteral("width"), QCborValue(*document.widthMm));
            }
            if (document.heightMm) {
                map.insert(QStringLiteral("height"), QCborValue(*document.heightMm));
            }
            if (document.pages) {
                map.insert(QStringLiteral("pages"), *document.pages);
            }
            if (!document.format.isEmpty()) {
                map.insert(QStringLiteral("format"), document.format);
            }
            // Copies of the single document, recorded whatever the number; the batch's own count
            // is the key of the same name one level up.
            map.insert(QStringLiteral("copies"), document.copies);
            documents.append(map);
        }
        // Inserted after the loop because the map keeps the array as it is at this moment;
        // documents appended later would not show.
        arguments.insert(QStringLiteral("documents"), documents);
        co_return receiptOf(record({QStringLiteral("printBatch"), arguments}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<printing::JobRecord>> job(qint64 id) override {
        co_return jobOf(record({QStringLiteral("jobState"), QCborMap{{QStringLiteral("jobId"), id}}}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<printing::JobRecord>> cancel(qint64 id) override {
        co_return jobOf(record({QStringLiteral("cancelJob"), QCborMap{{QStringLiteral("jobId"), id}}}));
    }
    [[nodiscard]] QCoro::Task<printing::Result<QList<printing::JobRecord>>>
    recentJobs(qint64 limit) override {
        // The limit is recorded but not applied: with three scripted jobs and a limit of 1, all
        // three come back.
        const FakeAnswer answer =
            record({QStringLiteral("recentJobs"), QCborMap{{QStringLiteral("limit"), limit}}});
        if (!answer.ok) {
            co_return answer.error;
        }
        QList<printing::JobRecord> jobs;
        for (const QCborValue& job : answer.value.toArray()) {
            jobs.append(jobFrom(job.toMap()));
        }
        co_return jobs;
    }

    /// A job record from a map with the keys of the jobs route.
    static printing::JobRecord jobFrom(const QCborMap& map) {
        // A missing key reads as undefined, which gives 0 or an empty string, so a script can list
        // just the members a test needs.
        printing::JobRecord job;
        job.id = int(map.value(QStringLiteral("id")).toInteger());
        job.name = map.value(QStringLiteral("name")).toString();
        job.printer = map.value(QStringLiteral("printer")).toString();
        job.cupsName = map.value(QStringLiteral("cupsName")).toString();
        job.state = map.value(QStringLiteral("state")).toString();
        for (const QCborValue& reason : map.value(QStringLiteral("reasons")).toArray()) {
            job.reasons.append(reason.toString());
        }
        // An absent or malformed time gives an invalid QDateTime, not an error.
        job.createdAt = QDateTime::fromString(map.value(QStringLiteral("createdAt")).toString(), Qt::ISODate);
        job.completedAt =
            QDateTime::fromString(map.value(QStringLiteral("completedAt")).toString(), Qt::ISODate);
        job.message = map.value(QStringLiteral("message")).toString();
        job.documents = int(map.value(QStringLiteral("documents")).toInteger());
        job.pages = int(map.value(QStringLiteral("pages")).toInteger());
        job.pagesCompleted = int(map.value(QStringLiteral("pagesCompleted")).toInteger());
        return job;
    }

Q_SIGNALS:
    void released();

private:
    FakeAnswer answerTo(const FakeCall& call) const {
        const auto script = m_scripts.constFind(call.method);
        // The constructor covers the present names, so this is met when an override uses a new
        // name without a script; the error then says which.
        if (script == m_scripts.cend()) {
            return FakeAnswer::failure(printing::ErrorCode::PrintFailed,
                                       QStringLiteral("no script for ") + call.method);
        }
        // The script runs in place from the table, so it must not replace its own entry while
        // running.
        return (*script)(call);
    }
    FakeAnswer record(FakeCall call) {
        // Saved first, so a script that reads calls() finds its own call at the end. The script
        // gets the local copy, which stays valid if the list grows.
        m_calls.push_back(call);
        return answerTo(call);
    }
    QCborMap lastArguments(const QString& method) const {
        // Searches from the back, so the latest of several calls to a method wins.
        const auto it = std::find_if(m_calls.rbegin(), m_calls.rend(),
                                     [&](const FakeCall& call) { return call.method == method; });
        return it == m_calls.rend() ? QCborMap() : it->arguments.toMap();
    }
    static printing::Result<QCborArray> listOf(const FakeAnswer& answer) {
        if (!answer.ok) {
            return answer.error;
        }
        // A scripted value that is not an array becomes an empty list.
        return answer.value.toArray();
    }
    static printing::Result<printing::PrintReceipt> receiptOf(const FakeAnswer& answer) {
        if (!answer.ok) {
            return answer.error;
        }
        const QCborMap map = answer.value.toMap();
        printing::PrintReceipt receipt;
        receipt.jobId = int(map.value(QStringLiteral("jobId")).toInteger());
        receipt.jobName = map.value(QStringLiteral("jobName")).toString();
        // The default scripts send no paper, so the receipt's paper then stays as constructed.
        if (map.contains(QStringLiteral("paper"))) {
            const QCborMap paper = map.value(QStringLiteral("paper")).toMap();
            receipt.paper = printing::PaperAnswer{paper.value(QStringLiteral("name")).toString(),
                                                  paper.value(QStringLiteral("width")).toDouble(),
                                                  paper.value(QStringLiteral("height")).toDouble()};
        }
        // Both are 0 for the default single-document scripts, which leave them out; the batch
        // script supplies them.
        receipt.documents = int(map.value(QStringLiteral("documents")).toInteger());
        receipt.pages = int(map.value(QStringLiteral("pages")).toInteger());
        return receipt;
    }
    static printing::Result<printing::JobRecord> jobOf(const FakeAnswer& answer) {
        if (!answer.ok) {
            return answer.error;
        }
        return jobFrom(answer.value.toMap());
    }

    QHash<QString, Script> m_scripts;
    // Kept in arrival order across all methods, so a test can check sequence as well as content; a
    // held listing stands where it was asked for.
    std::vector<FakeCall> m_calls;
    // Read by printers() alone; the other operations answer at once even while this is set.
    bool m_holding = false;
};

} // namespace testing
