#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace documentworker {

/// What one worker may use for one job. The worker sets these on itself before it reads a byte
/// of the document.
struct WorkerLimits {
    static constexpr qint64 kDefaultAddressSpaceBytes = qint64{1} << 30;
    static constexpr int kDefaultCpuSeconds = 30;
    static constexpr int kDefaultMaxPages = 10000;

    qint64 addressSpaceBytes = kDefaultAddressSpaceBytes; ///< all the worker maps, libraries included
    int cpuSeconds = kDefaultCpuSeconds;                  ///< processor time; wall time is twice that
    int maxPages = kDefaultMaxPages;                      ///< pages a prepared document may have
    /// The preparing thread's stack: deep enough for documents that nest objects thousands deep.
    qint64 stackBytes = qint64{64} << 20;

    /// What the worker itself occupies before the document (libraries, Qt, qpdf).
    static constexpr qint64 kWorkerOwnBytes = qint64{160} << 20;
    /// What a document's images may take decoded: the address space less the worker's own.
    [[nodiscard]] qint64 imageBudgetBytes() const { return addressSpaceBytes - kWorkerOwnBytes; }
};

/// A document from outside and what to make of it: always a PDF to print.
struct WorkerJob {
    enum class Kind {
        PlacePdf,    ///< a PDF: pages chosen (all without `ranges`) and placed on `paperPoints` if given
        DecodeImage, ///< an image that cannot pass through: decoded and put on a page of `paperPoints`
        /// PDFs this program prepared, joined in their order into one (see joinedInput()); each
        /// page keeps its size
        JoinPdfs,
    };
    Kind kind = Kind::PlacePdf;
    std::optional<QSizeF> paperPoints;
    std::optional<QString> ranges;
    QString title;
    WorkerLimits limits;

    [[nodiscard]] QByteArray toCbor() const;
    /// Nothing for bytes that are not a job of this kind (a worker then ends).
    [[nodiscard]] static std::optional<WorkerJob> fromCbor(QByteArrayView bytes);
};

/// The input of a JoinPdfs job: each prepared PDF with how many times its pages follow each other.
struct JoinedPart {
    QByteArrayView pdf;
    int copies = 1;
};
/// Frames the parts into one input, in their order.
[[nodiscard]] QByteArray joinedInput(const QList<JoinedPart>& parts);
/// The parts of a JoinPdfs input; nothing when the framing is broken.
[[nodiscard]] std::optional<QList<JoinedPart>> joinedParts(QByteArrayView input);

/// How a job ended when it gave no document.
enum class Failure {
    None,
    Refused,     ///< the document says no itself: not a PDF, encrypted, no pages, bad range, not an image
    TooLarge,    ///< past the memory or output limit, or an image of more pixels than the limit allows
    TooComplex,  ///< past the processor-time limit or the wall-clock deadline, or nested too deeply
    Damaged,     ///< the reader fell over it (the worker crashed)
    Unavailable, ///< no worker could be started or reached: the agent's fault, not the document's
};

/// The worker's answer. A document, when there is one, travels beside it as a sealed memfd.
struct WorkerAnswer {
    Failure failure = Failure::None;
    QString message; ///< for a failure: a sentence for the caller
    int pages = 0;
    QSizeF firstPageSize; ///< points, as a viewer shows the first page of the prepared PDF
    qint64 peakKb = 0;    ///< the worker's peak resident memory as it answered

    [[nodiscard]] QByteArray toCbor() const;
    [[nodiscard]] static std::optional<WorkerAnswer> fromCbor(QByteArrayView bytes);
};

/// The sentence a caller reads for a failure the worker could not say itself.
[[nodiscard]] QString failureMessage(Failure failure, const QString& why);

/// Bytes a decoded image of `pixels` pixels needs while its page is written (its pixels, their
/// colour-only and alpha copies): what the size check weighs against the address-space limit.
[[nodiscard]] qint64 decodedImageBytes(qint64 pixels);

/// The answer for an image of `width` × `height` pixels that decoded would not fit in a worker
/// under `limits` (TooLarge, "… pixels to decode"); nothing when it fits. The same check for an
/// image the worker decodes and one placed unchanged for the scheduler's filters to decode.
[[nodiscard]] std::optional<WorkerAnswer> imageTooLarge(qint64 width, qint64 height,
                                                        const WorkerLimits& limits);

} // namespace documentworker
