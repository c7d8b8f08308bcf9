#include "batch_printing.h"

#include "document_printing.h"
#include "job_paper.h"
#include "printing/cups_submission.h"
#include "printing/image_page_pdf.h"
#include "printing/image_pass_through.h"
#include "printing/paper_matching.h"
#include "printing/printers.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>
#include <vector>

namespace host {

using printing::BatchDocument;
using printing::Error;
using printing::ErrorCode;
using printing::PrintReceipt;
using printing::Result;

namespace {

// Documents of one batch prepared at once: each holds a worker while it is prepared.
constexpr int kPreparingThreads = 2;

Error documentFault(qsizetype index, const QString& message) {
    return Error{ErrorCode::InvalidArguments, QStringLiteral("documents[%1]: %2").arg(index).arg(message)};
}

Result<PrintReceipt> counted(Result<PrintReceipt> result, int documents, int pages) {
    if (result.ok()) {
        result.value().documents = documents;
        result.value().pages = pages;
    }
    return result;
}

// One image or PDF of the batch, ready to be joined.
struct PreparedPart {
    QByteArray pdf;                          ///< made here, from an image that passes through
    documentworker::SharedMemory fromWorker; ///< else what a worker made
    int pages = 0;
    QSizeF firstPageSize; ///< points
    std::optional<Error> error;

    [[nodiscard]] QByteArrayView view() const {
        return pdf.isEmpty() ? fromWorker.view() : QByteArrayView(pdf);
    }
};

// The paper a document is placed on: its own, else the batch's; none for a PDF that keeps its
// pages' sizes. An image without either takes the label size, as on its own route.
std::optional<QSizeF> paperOf(const BatchDocument& document, const printing::BatchJob& batch) {
    if (document.widthMm && document.heightMm) {
        return QSizeF(*document.widthMm, *document.heightMm);
    }
    if (batch.widthMm && batch.heightMm) {
        return QSizeF(*batch.widthMm, *batch.heightMm);
    }
    if (document.kind == BatchDocument::Kind::Image) {
        return QSizeF(printing::kDefaultWidthMm, printing::kDefaultHeightMm);
    }
    return std::nullopt;
}

PreparedPart prepare(qsizetype index, BatchDocument document, std::optional<printing::PaperChoice> paper,
                     std::optional<QSizeF> paperMm, const QString& title, PrintContext& context) {
    PreparedPart part;
    const std::optional<QSizeF> points =
        paper ? std::optional<QSizeF>(pagePoints(*paper, *paperMm)) : std::nullopt;
    QByteArray bytes = std::exchange(document.content, {});
    if (document.kind == BatchDocument::Kind::Image) {
        // As on its own route: the bytes go into the page as they are where the format allows.
        if (const std::optional<printing::PassThroughImage> passThrough = printing::probePassThrough(bytes)) {
            // The scheduler's filters decode it: held to a worker's pixel budget, as on its route.
            if (const std::optional<documentworker::WorkerAnswer> tooLarge = documentworker::imageTooLarge(
                    passThrough->width, passThrough->height, context.workers.options().limits)) {
                part.error = documentFault(index, tooLarge->message);
                return part;
            }
            const printing::PageSpec page{*points, title};
            const bool written =
                printing::writeImagePage(page, bytes, *passThrough, [&](const char* data, std::size_t size) {
                    part.pdf.append(data, qsizetype(size));
                    return true;
                });
            if (!written) {
                part.error = documentFault(index, QStringLiteral("Failed to create image"));
            }
            part.pages = 1;
            part.firstPageSize = *points;
            return part;
        }
    }
    documentworker::WorkerJob job;
    job.kind = document.kind == BatchDocument::Kind::Image ? documentworker::WorkerJob::Kind::DecodeImage
                                                           : documentworker::WorkerJob::Kind::PlacePdf;
    job.paperPoints = points;
    job.ranges = document.pages;
    job.title = title;
    documentworker::PreparedDocument prepared =
        prepareInWorker(context.workers, std::move(job), std::move(bytes));
    if (!prepared.ok()) {
        Error error = unprepared(prepared, ErrorCode::InvalidArguments);
        if (error.code == ErrorCode::InvalidArguments) {
            error = documentFault(index, prepared.message);
        }
        part.error = std::move(error);
        return part;
    }
    part.fromWorker = std::move(prepared.pdf);
    part.pages = prepared.pages;
    part.firstPageSize = prepared.firstPageSize;
    return part;
}

Result<PrintReceipt> printRaw(printing::BatchJob batch, const printing::Printer& to,
                              printing::JobTicket ticket, PrintContext& context) {
    // Checked before the documents are joined: a printer that cannot take them makes no job.
    Result<QByteArray> format = rawDataFormat(to, batch.printerName.isEmpty() ? to.name : batch.printerName,
                                              batch.documents.front().format);
    if (!format.ok()) {
        return format.error();
    }
    qsizetype size = 0;
    for (const BatchDocument& document : batch.documents) {
        size += document.content.size() * document.copies;
    }
    QByteArray data;
    data.reserve(size);
    for (BatchDocument& document : batch.documents) {
        for (qint64 copy = 0; copy < document.copies; ++copy) {
            data.append(document.content);
        }
        document.content = QByteArray();
    }
    ticket.documentFormat = format.value();
    return counted(submitAndRecord(to, ticket, QByteArrayView(data), std::nullopt, RefusalText::CupsReason,
                                   {batch.origin, int(batch.documents.size())}, context),
                   int(batch.documents.size()), 0);
}

} // namespace

Result<PrintReceipt> printBatch(printing::BatchJob batch, PrintContext& context) {
    const int documentCount = int(batch.documents.size());
    Result<printing::Printer> to = printDestination(batch.printerName, context);
    if (!to.ok()) {
        return to.error();
    }
    const printing::Printer& printer = to.value();
    const QString shownName = batch.printerName.isEmpty() ? printer.name : batch.printerName;
    printing::JobTicket ticket = ticketFor(printer, batch.jobName, batch.copies, context);
    // Validated: raw bytes are all of the batch or none of it.
    if (batch.documents.first().kind == BatchDocument::Kind::Bytes) {
        return printRaw(std::move(batch), printer, std::move(ticket), context);
    }
    if (printer.raw) {
        return Error{ErrorCode::InvalidArguments,
                     QStringLiteral("Printer '%1' has no driver: it takes raw printer data only, not images, "
                                    "PDFs or text")
                         .arg(shownName)};
    }
    // Every paper is matched before anything is prepared.
    std::vector<std::optional<printing::PaperChoice>> papers;
    papers.reserve(batch.documents.size());
    bool anyText = false;
    bool anyLaidOut = false;
    for (qsizetype i = 0; i < batch.documents.size(); ++i) {
        const BatchDocument& document = batch.documents.at(i);
        anyText = anyText || document.kind == BatchDocument::Kind::Text;
        anyLaidOut = anyLaidOut || document.kind != BatchDocument::Kind::Text;
        const std::optional<QSizeF> paperMm = paperOf(document, batch);
        if (!paperMm) {
            papers.emplace_back();
            continue;
        }
        printing::PaperChoice paper = printing::matchPaper(printer.queue, *paperMm, shownName);
        if (paper.kind == printing::PaperChoice::Kind::Refused) {
            return documentFault(i, paper.refusal);
        }
        papers.emplace_back(std::move(paper));
    }
    if (anyText && anyLaidOut) {
        // One job holds one document here: text is laid out by the print system, the rest by
        // the agent.
        for (qsizetype i = 0; i < batch.documents.size(); ++i) {
            if (batch.documents.at(i).kind == BatchDocument::Kind::Text) {
                return documentFault(i, QStringLiteral("a text cannot share a job with images or PDFs: "
                                                       "send the texts as a batch of their own"));
            }
        }
    }
    const auto applyFirst = [&](const printing::PaperChoice& paper, QSizeF askedMm) {
        applyPaper(paper, ticket);
        ticket.orientation = askedMm.height() < askedMm.width() ? printing::PageOrientation::Landscape
                                                                : printing::PageOrientation::Portrait;
    };
    if (anyText) {
        // Each text starts a page of its own: a form feed between them, as the text filter reads it.
        QByteArray text;
        for (BatchDocument& document : batch.documents) {
            for (qint64 copy = 0; copy < document.copies; ++copy) {
                if (!text.isEmpty()) {
                    text.append('\f');
                }
                text.append(document.content);
            }
            document.content = QByteArray();
        }
        ticket.documentFormat = QByteArrayLiteral("text/plain");
        std::optional<printing::PaperAnswer> answered;
        if (papers.front()) {
            applyPaper(*papers.front(), ticket);
            answered = paperAnswer(*papers.front());
        }
        return counted(submitAndRecord(printer, ticket, QByteArrayView(text), std::move(answered),
                                       RefusalText::CupsReason, {batch.origin, documentCount}, context),
                       documentCount, 0);
    }

    // Images and PDFs: prepared side by side, each its own part; each document's bytes are let
    // go as its preparation takes them.
    std::vector<std::optional<QSizeF>> papersMm;
    std::vector<int> copies;
    for (const BatchDocument& document : batch.documents) {
        papersMm.push_back(paperOf(document, batch));
        copies.push_back(int(document.copies)); // validated: at most INT_MAX
    }
    QThreadPool preparing;
    preparing.setMaxThreadCount(kPreparingThreads);
    std::vector<QFuture<PreparedPart>> futures;
    futures.reserve(batch.documents.size());
    for (qsizetype i = 0; i < batch.documents.size(); ++i) {
        futures.push_back(QtConcurrent::run(&preparing, [i, document = std::exchange(batch.documents[i], {}),
                                                         paper = papers.at(std::size_t(i)),
                                                         paperMm = papersMm.at(std::size_t(i)),
                                                         title = batch.jobName, &context]() mutable {
            return prepare(i, std::move(document), paper, paperMm, title, context);
        }));
    }
    std::vector<PreparedPart> parts;
    parts.reserve(futures.size());
    std::optional<Error> firstError;
    for (QFuture<PreparedPart>& future : futures) {
        future.waitForFinished();
        PreparedPart part = future.takeResult();
        if (part.error && !firstError) {
            firstError = part.error;
        }
        parts.push_back(std::move(part));
    }
    if (firstError) {
        return *firstError;
    }
    // The paper of the job is the first document's, as for a PDF printed on its own.
    std::optional<printing::PaperChoice> jobPaper = papers.front();
    if (jobPaper) {
        applyFirst(*jobPaper, *papersMm.front());
    } else {
        const QSizeF firstPageMm = parts.front().firstPageSize * (25.4 / 72.0);
        jobPaper = printing::matchPaper(printer.queue, firstPageMm, shownName);
        if (jobPaper->kind == printing::PaperChoice::Kind::Refused) {
            return documentFault(0, jobPaper->refusal);
        }
        if (jobPaper->kind != printing::PaperChoice::Kind::Unmatched) {
            applyPaper(*jobPaper, ticket);
        }
    }
    QList<documentworker::JoinedPart> joined;
    int pages = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        joined.append({parts.at(i).view(), copies.at(i)});
        pages += parts.at(i).pages * copies.at(i);
    }
    if (parts.size() == 1 && joined.front().copies == 1) {
        return counted(submitAndRecord(printer, ticket, parts.front().view(), paperAnswer(*jobPaper),
                                       RefusalText::CupsReason, {batch.origin, documentCount, pages},
                                       context),
                       documentCount, pages);
    }
    documentworker::WorkerJob join;
    join.kind = documentworker::WorkerJob::Kind::JoinPdfs;
    join.title = batch.jobName;
    QByteArray input = documentworker::joinedInput(joined);
    joined.clear();
    parts.clear(); // the worker's copy is the one that counts from here on
    const documentworker::PreparedDocument whole =
        prepareInWorker(context.workers, std::move(join), std::move(input));
    if (!whole.ok()) {
        return unprepared(whole, ErrorCode::InvalidArguments);
    }
    return counted(submitAndRecord(printer, ticket, whole.pdf.view(), paperAnswer(*jobPaper),
                                   RefusalText::CupsReason, {batch.origin, documentCount, pages}, context),
                   documentCount, pages);
}

} // namespace host
