#pragma once

// What a caller asks the print service to print. To add a document kind, see
// docs/adding-a-document-kind.md.

#include "printing/print_error.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <optional>

namespace printing {

/// The job name when the caller gives none.
inline constexpr QLatin1String kDefaultJobName("Vornik API Job");
/// 4 x 6 inches, the label size, when an image print names no paper.
inline constexpr double kDefaultWidthMm = 101.6;
inline constexpr double kDefaultHeightMm = 152.4;
inline constexpr qint64 kDefaultCopies = 1;

/// An image (PNG, JPEG, ...) printed on one page of widthMm x heightMm.
struct ImageJob {
    QString printerName; ///< display name or CUPS queue name; empty: the current printer
    QByteArray image;
    double widthMm = kDefaultWidthMm;
    double heightMm = kDefaultHeightMm;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;
    QString origin; ///< the caller's web origin, kept with the job; empty when it sent none

    /// Paper size positive and finite, copies in 1..INT_MAX.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// A PDF whose pages are printed as vectors, each fitted and centred on the paper when one is given.
struct PdfJob {
    QString printerName;
    QByteArray pdf;
    std::optional<double> widthMm; ///< both or neither; neither: each page keeps its own size
    std::optional<double> heightMm;
    std::optional<QString> pages; ///< ranges such as "1-3,5"; none: all
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;
    QString origin; ///< the caller's web origin, kept with the job; empty when it sent none

    /// Both sides or neither, positive and finite; copies in 1..INT_MAX.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// Bytes in the printer's own language (ZPL, EPL, ESC/POS), sent to the queue unchanged.
struct BytesJob {
    QString printerName;
    QByteArray data;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;
    QString origin; ///< the caller's web origin, kept with the job; empty when it sent none
    /// What the bytes are: "zpl", "epl", "escpos" or a MIME type; empty: printer data of no stated
    /// kind, which only a queue that passes data through untouched can take.
    QString format;

    /// Copies in 1..INT_MAX; a format that is one of the names or a MIME type.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// The MIME type of a BytesJob format: "zpl" -> "application/vnd.zebra-zpl", "epl" ->
/// "application/vnd.eltron-epl", "escpos" -> "application/vnd.epson.escpos", a MIME type as it is
/// (lower case). Empty for an empty format, and for one that is neither.
[[nodiscard]] QString rawFormatMimeType(const QString& format);

/// Plain text (UTF-8) that the print system lays out itself: CUPS's own text filter sets it on the
/// paper, in the queue's default font and margins.
struct TextJob {
    QString printerName;
    QByteArray text;               ///< UTF-8
    std::optional<double> widthMm; ///< both or neither; neither: the queue's default paper
    std::optional<double> heightMm;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;
    QString origin; ///< the caller's web origin, kept with the job; empty when it sent none

    /// Some text; both sides or neither, positive and finite; copies in 1..INT_MAX.
    [[nodiscard]] std::optional<Error> validate() const;
};

/// One document of a batch: what its own route would print. Its paper and copies, when given,
/// are its own; else the batch's paper (else its kind's default) and one copy.
struct BatchDocument {
    enum class Kind { Image, Pdf, Bytes, Text };
    Kind kind = Kind::Image;
    QByteArray content;            ///< the image, the PDF, the printer's bytes, or UTF-8 text
    std::optional<double> widthMm; ///< both or neither
    std::optional<double> heightMm;
    std::optional<QString> pages; ///< a PDF's page list, as for PdfJob
    QString format;               ///< raw bytes: their printer language ("zpl"); empty: not said
    qint64 copies = kDefaultCopies;
};

/// Many documents printed as one job, in their order.
struct BatchJob {
    static constexpr int kMaxDocuments = 500;

    QString printerName;
    QList<BatchDocument> documents;
    std::optional<double> widthMm; ///< the paper of documents that name none; both or neither
    std::optional<double> heightMm;
    qint64 copies = kDefaultCopies; ///< of the whole batch
    QString jobName = kDefaultJobName;
    QString origin; ///< the caller's web origin, kept with the job; empty when it sent none

    /// 1..kMaxDocuments documents, each with content, its paper and copies as the single jobs
    /// check them, a page list only on a PDF, raw bytes in one printer language and not mixed
    /// with documents the print system lays out, text on the batch's paper; the batch's own
    /// paper and copies. The message names the document: "documents[17]: ...".
    [[nodiscard]] std::optional<Error> validate() const;
};

/// The kind's name as callers spell it: "image", "pdf", "bytes", "text".
[[nodiscard]] QString kindName(BatchDocument::Kind kind);

/// The most a job name holds, in bytes of UTF-8: what IPP allows a job-name.
inline constexpr qsizetype kMaxJobNameBytes = 255;

/// `name` as a job carries it: control characters (a NUL, a line break, ...) each become a space,
/// and what lies past kMaxJobNameBytes of UTF-8 is cut off on a character boundary. Every job
/// the print service makes, kept or answered, carries its name in this form.
[[nodiscard]] QString boundedJobName(QStringView name);

/// True for a paper side in millimetres that can be printed: finite, positive, and finite in points.
[[nodiscard]] bool isUsableLength(double mm);

} // namespace printing
