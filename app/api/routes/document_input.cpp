/*
 * Fetches a print body's document string without copying it: the view belongs to `body`, so `body`
 * has to outlive whatever uses the result.
 */
#include "document_input.h"

namespace app::routes {

std::optional<std::string_view> documentMember(const JsonBody& body, const char* key) {
    requireObject(body);
    const BodyValue* document = member(body, key);
    if (document && document->kind != BodyValue::Kind::String) {
        wrongKind(key, "a string", *document);
    }
    if (document == nullptr || document->text().empty()) {
        return std::nullopt;
    }
    return document->text();
}

} // namespace app::routes
