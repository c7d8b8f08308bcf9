/*
 * Checks print requests before they are printed and brings job names and raw formats into their
 * accepted form. Each validate() returns the first fault it meets as an InvalidArguments error, or
 * nothing when the job is acceptable, and leaves the job unchanged. The job types share the checks
 * for paper and copies; a batch applies them to itself first and then to its documents in order,
 * putting the document's index before the message.
 */
#include "print_jobs.h"

#include "printing/page_ranges.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace printing {

namespace {

Error invalid(const QString& message) {
    return Error{ErrorCode::InvalidArguments, message};
}

// Copies arrive as 64 bits, and the upper bound makes sure that a value which passes fits an int:
// 2147483647 is accepted, 2147483648 is not.
std::optional<Error> validateCopies(qint64 copies) {
    if (copies < 1) {
        return invalid(QStringLiteral("Copies must be at least 1"));
    }
    if (copies > std::numeric_limits<int>::max()) {
        return invalid(QStringLiteral("Copies must be at most %1").arg(std::numeric_limits<int>::max()));
    }
    return std::nullopt;
}

Error paperNotPositive() {
    return invalid(QStringLiteral("Paper size must be positive"));
}

} // namespace

// Walks the name one character at a time and adds up its UTF-8 size without encoding it. After 254
// ASCII letters an "é" needs 2 bytes, 254 + 2 is over 255, and the result ends at the letters.
QString boundedJobName(QStringView name) {
    QString bounded;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // One character, a surrogate pair whole; a lone surrogate is what UTF-8 writes as U+FFFD.
        const qsizetype units =
            name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate() ? 2 : 1;
        const char32_t code = units == 2 ? QChar::surrogateToUcs4(name[i], name[i + 1]) : name[i].unicode();
        // UTF-8 length by code point. A lone surrogate falls in the 3-byte range, which is also
        // the size of the U+FFFD written for it.
        const qsizetype size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // Stops here rather than skipping the character, so a shorter one further on is not pulled
        // forward and the result stays a prefix of the name.
        if (bytes + size > kMaxJobNameBytes) {
            break;
        }
        bytes += size;
        // Covers the C0 controls, DEL and the C1 controls. A C1 control was counted as 2 bytes
        // although its space takes 1, so the result can end below the limit but not above it.
        if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
            bounded += QLatin1Char(' ');
        } else {
            bounded += name.mid(i, units);
        }
        i += units;
    }
    return bounded;
}

// The last test catches a finite length that overflows on the way to points: 1e307 mm is a valid
// double, but 1e307 * 72 is infinite. NaN and infinity already fail the first test.
bool isUsableLength(double mm) {
    return std::isfinite(mm) && mm > 0 && std::isfinite(mm * 72.0 / 25.4);
}

std::optional<Error> ImageJob::validate() const {
    // A page of no size, a negative one or an endless one cannot be printed; say so instead of
    // handing the print system nonsense.
    if (!isUsableLength(widthMm) || !isUsableLength(heightMm)) {
        return paperNotPositive();
    }
    return validateCopies(copies);
}

namespace {

// A paper needs both sides; one alone is a mistake, not "keep the page's own size".
std::optional<Error> validateOptionalPaper(const std::optional<double>& widthMm,
                                           const std::optional<double>& heightMm) {
    if (widthMm.has_value() != heightMm.has_value()) {
        return invalid(QStringLiteral("Give both width and height, or neither"));
    }
    // Testing widthMm alone is enough before reading both: the check above has made sure that the
    // sides are given together.
    if (widthMm && (!isUsableLength(*widthMm) || !isUsableLength(*heightMm))) {
        return paperNotPositive();
    }
    return std::nullopt;
}

} // namespace

std::optional<Error> PdfJob::validate() const {
    if (std::optional<Error> paper = validateOptionalPaper(widthMm, heightMm)) {
        return paper;
    }
    return validateCopies(copies);
}

std::optional<Error> TextJob::validate() const {
    // Only a text of zero bytes is refused; one made of blanks or line breaks passes.
    if (text.isEmpty()) {
        return invalid(QStringLiteral("Missing text"));
    }
    if (std::optional<Error> paper = validateOptionalPaper(widthMm, heightMm)) {
        return paper;
    }
    return validateCopies(copies);
}

// Text leaves the switch for the final return, so every path returns a value. With no default
// case, compilers can warn when a new kind is not handled here.
QString kindName(BatchDocument::Kind kind) {
    switch (kind) {
    case BatchDocument::Kind::Image:
        return QStringLiteral("image");
    case BatchDocument::Kind::Pdf:
        return QStringLiteral("pdf");
    case BatchDocument::Kind::Bytes:
        return QStringLiteral("bytes");
    case BatchDocument::Kind::Text:
        break;
    }
    return QStringLiteral("text");
}

// Checks the batch's own values first, then makes one pass over the documents that remembers the
// first raw and the first laid-out one. Comparing later documents with those two finds any mix
// without a second pass.
std::optional<Error> BatchJob::validate() const {
    if (documents.isEmpty()) {
        return invalid(QStringLiteral("Missing documents"));
    }
    if (documents.size() > kMaxDocuments) {
        return invalid(QStringLiteral("A batch holds at most %1 documents, not %2")
                           .arg(kMaxDocuments)
                           .arg(documents.size()));
    }
    if (std::optional<Error> paper = validateOptionalPaper(widthMm, heightMm)) {
        return paper;
    }
    if (std::optional<Error> tooFew = validateCopies(copies)) {
        return tooFew;
    }
    // Raw bytes go to the printer untouched, the rest through the print system's filters: one
    // job cannot be both, nor two printer languages at once.
    const BatchDocument* firstRaw = nullptr;
    qsizetype firstRawIndex = -1;
    const BatchDocument* firstLaidOut = nullptr;
    qsizetype firstLaidOutIndex = -1;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const BatchDocument& document = documents.at(i);
        // The index counts from zero, as in the caller's array: the first document is reported as
        // "documents[0]: ...".
        const auto fault = [i](const QString& message) {
            return invalid(QStringLiteral("documents[%1]: %2").arg(i).arg(message));
        };
        if (document.content.isEmpty()) {
            return fault(QStringLiteral("it has no content"));
        }
        if (std::optional<Error> paper = validateOptionalPaper(document.widthMm, document.heightMm)) {
            return fault(paper->message);
        }
        if (std::optional<Error> tooFew = validateCopies(document.copies)) {
            return fault(tooFew->message);
        }
        if (document.pages && document.kind != BatchDocument::Kind::Pdf) {
            return fault(QStringLiteral("only a PDF has pages to choose"));
        }
        if (!document.format.isEmpty() && document.kind != BatchDocument::Kind::Bytes) {
            return fault(QStringLiteral("only raw bytes have a printer language"));
        }
        if (document.kind == BatchDocument::Kind::Bytes) {
            // The width stands for both sides, since a document with only one has been refused
            // above.
            if (document.widthMm) {
                return fault(
                    QStringLiteral("raw bytes have no paper of ours; the printer's language sets it"));
            }
            // Handles a raw document that follows a laid-out one; the opposite order is caught
            // after this block. For a PDF and then bytes, documents[1] is reported and
            // documents[0] is named as the reason.
            if (firstLaidOut != nullptr) {
                return fault(QStringLiteral("raw bytes cannot share a job with the %1 of documents[%2]: "
                                            "send them as a batch of their own")
                                 .arg(kindName(firstLaidOut->kind))
                                 .arg(firstLaidOutIndex));
            }
            // The pointer stays valid for the whole loop because the list is not changed during
            // validation. Later formats are compared by spelling, ignoring case: "ZPL" fits "zpl",
            // while an empty format does not.
            if (firstRaw == nullptr) {
                firstRaw = &document;
                firstRawIndex = i;
            } else if (document.format.compare(firstRaw->format, Qt::CaseInsensitive) != 0) {
                return fault(
                    QStringLiteral("its printer language \"%1\" differs from \"%2\" of documents[%3]")
                        .arg(quotedInput(document.format), quotedInput(firstRaw->format))
                        .arg(firstRawIndex));
            }
            continue;
        }
        if (firstRaw != nullptr) {
            return fault(QStringLiteral("the %1 cannot share a job with the raw bytes of documents[%2]: "
                                        "send them as a batch of their own")
                             .arg(kindName(document.kind))
                             .arg(firstRawIndex));
        }
        // Only the first one is kept; it serves to name the partner when raw bytes turn up later.
        if (firstLaidOut == nullptr) {
            firstLaidOut = &document;
            firstLaidOutIndex = i;
        }
        // The print system lays text out on the job's one paper.
        if (document.kind == BatchDocument::Kind::Text && document.widthMm &&
            (!widthMm || *document.widthMm != *widthMm || *document.heightMm != *heightMm)) {
            // A text may repeat the batch's paper but not bring its own: 100 x 50 passes in a
            // batch of 100 x 50 and fails in one that names no paper. The heights can be read
            // because both pairs were checked to be complete.
            return fault(QStringLiteral(
                "a text is set on the batch's paper: give its size as the batch's width and height"));
        }
    }
    return std::nullopt;
}

// An empty format has to be let through first, because rawFormatMimeType answers an empty string
// both for it and for an invalid one.
std::optional<Error> BytesJob::validate() const {
    if (!format.isEmpty() && rawFormatMimeType(format).isEmpty()) {
        return invalid(QStringLiteral("Invalid format: give zpl, epl, escpos or a MIME type such as "
                                      "application/vnd.zebra-zpl"));
    }
    return validateCopies(copies);
}

// Trims and lowers the input before comparing, so " ZPL " gives the same type as "zpl".
QString rawFormatMimeType(const QString& format) {
    const QString name = format.trimmed().toLower();
    if (name == QLatin1String("zpl")) {
        return QStringLiteral("application/vnd.zebra-zpl");
    }
    if (name == QLatin1String("epl")) {
        return QStringLiteral("application/vnd.eltron-epl");
    }
    if (name == QLatin1String("escpos")) {
        return QStringLiteral("application/vnd.epson.escpos");
    }
    // type "/" subtype, each an RFC 6838 name: what the scheduler takes as a document-format.
    static const QRegularExpression mimeType(
        QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}$"));
    // Parameters are not accepted: "text/plain; charset=utf-8" fails on the semicolon and the
    // space, and the answer is empty. Each side of the slash holds at most 127 characters.
    return mimeType.match(name).hasMatch() ? name : QString();
}

} // namespace printing
