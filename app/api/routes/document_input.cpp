#include "document_input.h"

#include "app/api/routes/route_support.h"
#include "app/printing/base64_strict.h"

#include <stdexcept>

namespace app::routes {

DocumentInput readDocumentInput(const Json& body, const char* key, const char* missing) {
    if (!body.is_object()) {
        throw std::invalid_argument(std::string("Expected a JSON object as the request body, got a JSON ") +
                                    body.type_name());
    }
    DocumentInput input;
    const Json* document = member(body, key);
    if (document && !document->is_string()) {
        wrongKind(key, "a string", *document);
    }
    if (document == nullptr || document->get_ref<const std::string&>().empty()) {
        input.problem = missing;
        return input;
    }
    input.printer = stringMember(body, "printer").value_or(QString());
    input.copies = integerMember(body, "copies", 1);
    if (input.copies < 1) {
        input.problem = "Copies must be at least 1";
        return input;
    }
    input.jobName = stringMember(body, "jobName").value_or(QStringLiteral("Vornik API Job"));
    // Last: the decoded copy is the large one, made only once the rest is known to be good.
    input.bytes = decodeBase64Strict(document->get_ref<const std::string&>());
    return input;
}

} // namespace app::routes
