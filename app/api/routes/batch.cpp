#include "batch.h"

#include "app/api/routes/document_input.h"
#include "app/printing/base64_strict.h"
#include "printing/page_ranges.h"

namespace app {

using namespace routes;

namespace {

struct BatchRequest {
    printing::BatchJob job;
    std::string problem; ///< set: the answer is a 400 with it
};

// What each kind's content member is called, as on its own route.
struct KindEntry {
    const char* name;
    const char* content;
    printing::BatchDocument::Kind kind;
};
constexpr KindEntry kKinds[] = {
    {"image", "image", printing::BatchDocument::Kind::Image},
    {"pdf", "pdf", printing::BatchDocument::Kind::Pdf},
    {"bytes", "data", printing::BatchDocument::Kind::Bytes},
    {"text", "text", printing::BatchDocument::Kind::Text},
};

bool isPngOrJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xff\xd8\xff");
}

bool isPdf(const QByteArray& bytes) {
    // Readers accept a header a little way in, after junk some producers write first.
    return bytes.left(1024).contains("%PDF-");
}

// Reads one document; a fault is returned (without its index), a member of the wrong kind thrown.
std::string readDocument(const JsonBody& element, printing::BatchDocument& document) {
    if (element.root().kind != BodyValue::Kind::Object) {
        return "expected a JSON object, got " + element.root().kindForError();
    }
    const std::optional<QString> kindText = stringMember(element, "kind");
    if (!kindText) {
        return "missing kind (image, pdf, bytes or text)";
    }
    const KindEntry* entry = nullptr;
    for (const KindEntry& candidate : kKinds) {
        if (*kindText == QLatin1String(candidate.name)) {
            entry = &candidate;
        }
    }
    if (entry == nullptr) {
        return "unknown kind \"" + utf8(printing::quotedInput(*kindText)) +
               "\": use image, pdf, bytes or text";
    }
    document.kind = entry->kind;
    const std::optional<std::string_view> content = documentMember(element, entry->content);
    if (member(element, "width") != nullptr) {
        document.widthMm = realMember(element, "width", 0);
    }
    if (member(element, "height") != nullptr) {
        document.heightMm = realMember(element, "height", 0);
    }
    document.copies = integerMember(element, "copies", document.copies);
    document.pages = stringMember(element, "pages");
    document.format = stringMember(element, "format").value_or(QString());
    if (!content) {
        return std::string("missing ") + entry->content;
    }
    if (document.kind == printing::BatchDocument::Kind::Text) {
        // The body reader took only valid UTF-8: the text goes on as its bytes.
        document.content = QByteArray(content->data(), qsizetype(content->size()));
        return {};
    }
    // One document decoded at a time, each checked as soon as it is.
    document.content = decodeBase64Strict(*content);
    if (document.kind == printing::BatchDocument::Kind::Image && !isPngOrJpeg(document.content)) {
        return "the image is not a PNG or JPEG";
    }
    if (document.kind == printing::BatchDocument::Kind::Pdf && !isPdf(document.content)) {
        return "the document is not a PDF";
    }
    return {};
}

/// The batch of a POST body, every document read and checked. Throws for a body that is not JSON
/// or has a member of the wrong kind at its top.
BatchRequest readBatchRequest(const http::Request& request, qint64 maxPages) {
    const JsonBody body = parseBody(request);
    requireObject(body);
    BatchRequest batch;
    const BodyValue* documents = member(body, "documents");
    if (documents == nullptr) {
        batch.problem = "Missing documents";
        return batch;
    }
    if (documents->kind != BodyValue::Kind::Array) {
        wrongKind("documents", "an array", *documents);
    }
    readJobMembers(body, batch.job);
    batch.job.origin = callerOrigin(request);
    if (member(body, "width") != nullptr) {
        batch.job.widthMm = realMember(body, "width", 0);
    }
    if (member(body, "height") != nullptr) {
        batch.job.heightMm = realMember(body, "height", 0);
    }
    const std::vector<JsonBody>& elements = body.documents();
    // Counted before any is decoded.
    if (elements.empty() || elements.size() > std::size_t(printing::BatchJob::kMaxDocuments)) {
        batch.job.documents.resize(
            qsizetype(std::min<std::size_t>(elements.size(), printing::BatchJob::kMaxDocuments + 1)));
        batch.problem = utf8(batch.job.validate()->message);
        return batch;
    }
    batch.job.documents.reserve(qsizetype(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        printing::BatchDocument document;
        std::string fault;
        try {
            fault = readDocument(elements[i], document);
        } catch (const std::exception& error) {
            fault = error.what();
        }
        if (!fault.empty()) {
            batch.problem = "documents[" + std::to_string(i) + "]: " + fault;
            return batch;
        }
        batch.job.documents.append(std::move(document));
    }
    if (const std::optional<printing::Error> error = batch.job.validate()) {
        batch.problem = utf8(error->message);
        return batch;
    }
    // The page bound of one document holds for the whole batch, counting copies; pages a PDF
    // gives without a list are counted by the worker.
    qint64 pages = 0;
    for (qsizetype i = 0; i < batch.job.documents.size(); ++i) {
        const printing::BatchDocument& document = batch.job.documents.at(i);
        qint64 own = 0;
        if (document.kind == printing::BatchDocument::Kind::Image) {
            own = 1;
        } else if (document.kind == printing::BatchDocument::Kind::Pdf) {
            own = document.pages ? printing::pagesInRanges(*document.pages, maxPages).value_or(1) : 1;
        }
        pages += std::min(own, maxPages + 1) * std::min(document.copies, maxPages + 1);
        if (pages > maxPages / std::min(batch.job.copies, maxPages + 1)) {
            batch.problem = "The batch gives more than " + std::to_string(maxPages) +
                            " pages, counting copies (documents[" + std::to_string(i) + "] and after)";
            return batch;
        }
    }
    return batch;
}

} // namespace

QCoro::Task<http::Response> handlePrintBatch(runtime::AppHost* host, http::Request request) {
    BatchRequest batch;
    const qint64 maxPages =
        host != nullptr ? host->settings().maxDocumentPages : runtime::Settings().maxDocumentPages;
    try {
        // Read and decoded off the loop, as a single document is. The task is made in a
        // statement of its own (GCC 12 destroys a co_await temporary's closure twice).
        QCoro::Task<BatchRequest> reading = decodeOffLoop<BatchRequest>(
            request.body().size(), [request, maxPages] { return readBatchRequest(request, maxPages); });
        batch = co_await std::move(reading);
        request = http::Request(); // decoded: the body is not held through the print
    } catch (const std::exception& error) {
        co_return badRequestResponse(error);
    }
    if (!batch.problem.empty()) {
        co_return errorResponse(batch.problem, 400);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    co_return receiptResponse(co_await service->print(std::move(batch.job)));
}

} // namespace app
