/*
 * Encodes jobs and answers as CBOR maps and the PDFs to join as length-prefixed frames, and
 * decodes them again. Key and kind names are spelled out in both directions, so a change to one
 * side needs the same change in the other. Decoding a job is strict about its kind, paper, ranges
 * and limits, while an answer is checked only for being a map with a known failure code. The last
 * functions word failures for the user and judge an image's memory need from its pixel count.
 */
#include "worker_job.h"

#include <QCborMap>
#include <QCborValue>
#include <QtEndian>

#include <limits>

namespace documentworker {

namespace {

QCborMap limitsMap(const WorkerLimits& limits) {
    QCborMap map;
    map.insert(QStringLiteral("addressSpaceBytes"), limits.addressSpaceBytes);
    map.insert(QStringLiteral("cpuSeconds"), limits.cpuSeconds);
    map.insert(QStringLiteral("maxPages"), limits.maxPages);
    map.insert(QStringLiteral("stackBytes"), limits.stackBytes);
    return map;
}

std::optional<WorkerLimits> limitsFrom(const QCborMap& map) {
    WorkerLimits limits;
    const QCborValue space = map.value(QStringLiteral("addressSpaceBytes"));
    const QCborValue cpu = map.value(QStringLiteral("cpuSeconds"));
    const QCborValue pages = map.value(QStringLiteral("maxPages"));
    const QCborValue stack = map.value(QStringLiteral("stackBytes"));
    // A missing key gives an undefined value, which is not an integer, so all four limits are
    // required. The upper bounds on CPU time (86400 seconds, one day) and pages keep the casts to
    // int below from losing anything. The stack must be at least 1 MiB.
    if (!space.isInteger() || !cpu.isInteger() || !pages.isInteger() || !stack.isInteger() ||
        space.toInteger() <= 0 || cpu.toInteger() <= 0 || cpu.toInteger() > 86400 || pages.toInteger() <= 0 ||
        pages.toInteger() > std::numeric_limits<int>::max() || stack.toInteger() < (qint64{1} << 20)) {
        return std::nullopt;
    }
    limits.addressSpaceBytes = space.toInteger();
    limits.cpuSeconds = int(cpu.toInteger());
    limits.maxPages = int(pages.toInteger());
    limits.stackBytes = stack.toInteger();
    return limits;
}

} // namespace

QByteArray WorkerJob::toCbor() const {
    QCborMap map;
    // Any kind other than the first two is written as joinPdfs, so a new kind needs its own name
    // here and in fromCbor().
    map.insert(QStringLiteral("kind"), kind == Kind::PlacePdf      ? QStringLiteral("placePdf")
                                       : kind == Kind::DecodeImage ? QStringLiteral("decodeImage")
                                                                   : QStringLiteral("joinPdfs"));
    // Unset optionals are left out of the map; fromCbor() tells "not given" by the missing key.
    if (paperPoints) {
        map.insert(QStringLiteral("paperWidth"), paperPoints->width());
        map.insert(QStringLiteral("paperHeight"), paperPoints->height());
    }
    if (ranges) {
        map.insert(QStringLiteral("ranges"), *ranges);
    }
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("limits"), limitsMap(limits));
    return QCborValue(map).toCbor();
}

std::optional<WorkerJob> WorkerJob::fromCbor(QByteArrayView bytes) {
    const QCborValue value = QCborValue::fromCbor(bytes.toByteArray());
    if (!value.isMap()) {
        return std::nullopt;
    }
    const QCborMap map = value.toMap();
    WorkerJob job;
    const QString kind = map.value(QStringLiteral("kind")).toString();
    if (kind == u"placePdf") {
        job.kind = Kind::PlacePdf;
    } else if (kind == u"decodeImage") {
        job.kind = Kind::DecodeImage;
    } else if (kind == u"joinPdfs") {
        job.kind = Kind::JoinPdfs;
    } else {
        return std::nullopt;
    }
    const QCborValue width = map.value(QStringLiteral("paperWidth"));
    const QCborValue height = map.value(QStringLiteral("paperHeight"));
    if (width.isDouble() && height.isDouble()) {
        const QSizeF paper(width.toDouble(), height.toDouble());
        // Written as a negated "all in range" so that NaN is refused too: every comparison with
        // NaN is false. Infinity fails the upper bound.
        if (!(paper.width() > 0 && paper.height() > 0 && paper.width() < 1e9 && paper.height() < 1e9)) {
            return std::nullopt;
        }
        job.paperPoints = paper;
    } else if (!width.isUndefined() || !height.isUndefined() || job.kind == Kind::DecodeImage) {
        return std::nullopt;
    }
    const QCborValue ranges = map.value(QStringLiteral("ranges"));
    if (ranges.isString()) {
        job.ranges = ranges.toString();
    } else if (!ranges.isUndefined()) {
        return std::nullopt;
    }
    // The title is the lenient field: missing or not a string, it becomes empty.
    job.title = map.value(QStringLiteral("title")).toString();
    // Missing limits arrive as an empty map, which limitsFrom() refuses, so no job runs on default
    // limits.
    const std::optional<WorkerLimits> limits = limitsFrom(map.value(QStringLiteral("limits")).toMap());
    if (!limits) {
        return std::nullopt;
    }
    job.limits = *limits;
    return job;
}

namespace {

// A part's frame: its copies (4 bytes) and its length (8 bytes), little-endian, then its bytes.
constexpr qsizetype kFrameHead = 12;

} // namespace

QByteArray joinedInput(const QList<JoinedPart>& parts) {
    // Adding up the frames first lets the buffer be allocated once: parts of 5 and 7 bytes need 12
    // + 5 + 12 + 7 = 36.
    qsizetype size = 0;
    for (const JoinedPart& part : parts) {
        size += kFrameHead + part.pdf.size();
    }
    QByteArray input;
    input.reserve(size);
    for (const JoinedPart& part : parts) {
        char head[kFrameHead];
        qToLittleEndian<quint32>(quint32(part.copies), head);
        qToLittleEndian<quint64>(quint64(part.pdf.size()), head + 4);
        input.append(head, kFrameHead);
        input.append(part.pdf);
    }
    return input;
}

// Walks the frames until the input is used up exactly; a cut-off head or body refuses the whole
// input. Empty input gives an empty list, not a failure, so joinPdfs() tests for that itself.
std::optional<QList<JoinedPart>> joinedParts(QByteArrayView input) {
    QList<JoinedPart> parts;
    qsizetype at = 0;
    while (at < input.size()) {
        if (input.size() - at < kFrameHead) {
            return std::nullopt;
        }
        const quint32 copies = qFromLittleEndian<quint32>(input.data() + at);
        const quint64 length = qFromLittleEndian<quint64>(input.data() + at + 4);
        at += kFrameHead;
        // The length is compared unsigned, before its cast: a huge value would turn negative as
        // qsizetype and slip past a signed test. In a 20-byte input the first head leaves 8 bytes,
        // so a length of 8 passes and 9 is refused. This also keeps `at` from passing the end.
        if (copies < 1 || copies > quint32(std::numeric_limits<int>::max()) ||
            length > quint64(input.size() - at)) {
            return std::nullopt;
        }
        parts.append({input.sliced(at, qsizetype(length)), int(copies)});
        at += qsizetype(length);
    }
    return parts;
}

QByteArray WorkerAnswer::toCbor() const {
    QCborMap map;
    map.insert(QStringLiteral("failure"), int(failure));
    map.insert(QStringLiteral("message"), message);
    map.insert(QStringLiteral("pages"), pages);
    map.insert(QStringLiteral("firstPageWidth"), firstPageSize.width());
    map.insert(QStringLiteral("firstPageHeight"), firstPageSize.height());
    map.insert(QStringLiteral("peakKb"), peakKb);
    return QCborValue(map).toCbor();
}

std::optional<WorkerAnswer> WorkerAnswer::fromCbor(QByteArrayView bytes) {
    const QCborValue value = QCborValue::fromCbor(bytes.toByteArray());
    if (!value.isMap()) {
        return std::nullopt;
    }
    const QCborMap map = value.toMap();
    const qint64 failure = map.value(QStringLiteral("failure")).toInteger(-1);
    // Relies on None being the lowest enumerator and Unavailable the highest; a new failure must
    // go between them or this bound must move.
    if (failure < int(Failure::None) || failure > int(Failure::Unavailable)) {
        return std::nullopt;
    }
    WorkerAnswer answer;
    answer.failure = Failure(failure);
    answer.message = map.value(QStringLiteral("message")).toString();
    // From here on a missing field reads as 0 or empty and does not refuse the answer.
    answer.pages = int(map.value(QStringLiteral("pages")).toInteger());
    answer.firstPageSize = QSizeF(map.value(QStringLiteral("firstPageWidth")).toDouble(),
                                  map.value(QStringLiteral("firstPageHeight")).toDouble());
    answer.peakKb = map.value(QStringLiteral("peakKb")).toInteger();
    return answer;
}

QString failureMessage(Failure failure, const QString& why) {
    QString reason;
    switch (failure) {
    case Failure::TooLarge:
        reason = QStringLiteral("it is too large");
        break;
    case Failure::TooComplex:
        reason = QStringLiteral("it is too complex");
        break;
    case Failure::Damaged:
        reason = QStringLiteral("it is damaged");
        break;
    case Failure::Unavailable:
        return QStringLiteral("The document could not be prepared: ") + why;
    // These pass the text on unchanged: a refusal's reason already stands as a full message.
    case Failure::None:
    case Failure::Refused:
        return why;
    }
    // Both places are filled in one pass, so a "%1" inside `why` is not replaced by mistake.
    return QStringLiteral("The document could not be prepared: %1 (%2)").arg(reason, why);
}

// One million pixels count as 12 million bytes.
qint64 decodedImageBytes(qint64 pixels) {
    // 4 bytes a pixel decoded, 4 unpremultiplied, 3 of colour alone, 1 of alpha.
    return pixels * 12;
}

std::optional<WorkerAnswer> imageTooLarge(qint64 width, qint64 height, const WorkerLimits& limits) {
    // An unknown or empty size is not judged here; decodeImage() also sets an allocation limit on
    // the reader for that case. A need equal to the budget still passes: 1000 × 1000 pixels fit a
    // budget of exactly 12,000,000 bytes.
    if (width <= 0 || height <= 0 || decodedImageBytes(width * height) <= limits.imageBudgetBytes()) {
        return std::nullopt;
    }
    return WorkerAnswer{
        Failure::TooLarge,
        failureMessage(Failure::TooLarge, QStringLiteral("%1 × %2 pixels to decode").arg(width).arg(height)),
        0,
        {}};
}

} // namespace documentworker
