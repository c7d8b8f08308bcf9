#include "document_input.h"

namespace app::routes {

const std::string* documentMember(const Json& body, const char* key) {
    requireObject(body);
    const Json* document = member(body, key);
    if (document && !document->is_string()) {
        wrongKind(key, "a string", *document);
    }
    if (document == nullptr || document->get_ref<const std::string&>().empty()) {
        return nullptr;
    }
    return &document->get_ref<const std::string&>();
}

} // namespace app::routes
