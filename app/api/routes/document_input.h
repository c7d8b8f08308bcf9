#pragma once

#include "app/api/envelope.h"

#include <QByteArray>
#include <QString>

#include <string>

// What the document routes (PDF, raw bytes) read alike from their JSON body.
namespace app::routes {

struct DocumentInput {
    QByteArray bytes;
    QString printer; ///< empty: the current printer
    qint64 copies = 1;
    QString jobName;
    std::string problem; ///< set when the answer is a 400 with this text
};

/// The Base64 document under `key` (absent, null or empty: `missing`), "printer", "copies" (an
/// integer of at least 1) and "jobName" (default "Vornik API Job"). Throws std::invalid_argument
/// for a body that is not an object, a member of the wrong kind and bad Base64.
DocumentInput readDocumentInput(const Json& body, const char* key, const char* missing);

} // namespace app::routes
