// What a document worker is given: the job it reads from its first memfd, and the document from
// outside, prepared as the worker prepares it (qpdf for a PDF, Qt's decoders for an image). The
// first byte chooses: bit 0 an image instead of a PDF, bit 1 a paper size, bit 2 a page list
// (its length in the next byte, then its text), bit 3 the rest read as the job itself. Any
// input ends in a prepared PDF or an answer that says why not; nothing else.
#include "document_worker/document_preparation.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::uint8_t choice = data[0];
    std::size_t at = 1;
    if ((choice & 8) != 0) {
        (void)documentworker::WorkerJob::fromCbor(QByteArrayView(bytes + at, qsizetype(size - at)));
        return 0;
    }
    documentworker::WorkerJob job;
    job.kind = (choice & 1) != 0 ? documentworker::WorkerJob::Kind::DecodeImage
                                 : documentworker::WorkerJob::Kind::PlacePdf;
    if ((choice & 2) != 0 || job.kind == documentworker::WorkerJob::Kind::DecodeImage) {
        job.paperPoints = QSizeF(288, 432);
    }
    if ((choice & 4) != 0 && at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        job.ranges = QString::fromLatin1(bytes + at + 1, qsizetype(length));
        at += 1 + length;
    }
    // Smaller than a real worker's, so that what fits stays within libFuzzer's memory limit.
    job.limits.addressSpaceBytes = qint64{416} << 20;
    job.limits.maxPages = 200;
    std::size_t written = 0;
    const printing::DocumentSink sink = [&written](const char* /*data*/, std::size_t length) {
        written += length;
        return written < (std::size_t{64} << 20);
    };
    const documentworker::WorkerAnswer answer =
        documentworker::prepareDocument(job, QByteArrayView(bytes + at, qsizetype(size - at)), sink);
    if (answer.failure == documentworker::Failure::None && written == 0) {
        __builtin_trap(); // a document said to be prepared must have been written
    }
    return 0;
}
