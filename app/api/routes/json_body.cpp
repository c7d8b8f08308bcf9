/*
 * Reads a request body into a JsonBody: the members named in kKeys, each at its key's place, and
 * the elements of "documents" as bodies of their own. parse() first walks the bytes with simdjson,
 * keeping strings without escapes as views into the source and checking even the values it drops.
 * What that walk refuses is tested for depth and read again by the general reader through
 * fromJson(), so both paths have to give a value the same kind. The helpers at the end fetch typed
 * members from either result and report bad input as std::invalid_argument.
 */
#include "json_body.h"

#include "http/request_reader.h"
#include "runtime/json_nesting.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace app::routes {

namespace {

namespace od = simdjson::ondemand;

// Ties the spare room behind a body read by the server to what simdjson needs; with less, parse()
// would have to copy each such body.
static_assert(http::kBodyReadPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

// Every key any print route reads; a member's place here is its place in JsonBody's list.
constexpr std::array<std::string_view, 13> kKeys = {"image", "pdf",    "data",     "text",    "printer",
                                                    "width", "height", "copies",   "jobName", "pages",
                                                    "kind",  "format", "documents"};
// Has to be spelled as in kKeys: parse() uses the index of this key without testing it for -1.
constexpr std::string_view kDocumentsKey = "documents";

// Gives the key's place in kKeys, which is also its place in m_members: 0 for "image", 12 for
// "documents". The match is exact and case-sensitive; -1 marks a key that no route reads.
int keyIndex(std::string_view key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == key) {
            return int(i);
        }
    }
    return -1;
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks a value at `depth` (the body itself is 1) to its end, checking every part as a full parse
// would (literals, numbers, escapes, commas), and keeps nothing. Returns the first error; a value
// nested past kMaxBodyDepth is DEPTH_ERROR before it is entered, so the walk's own recursion is
// bounded whatever the body holds.
simdjson::error_code check(od::value value, std::size_t depth) {
    od::json_type type;
    if (const auto error = value.type().get(type)) {
        return error;
    }
    // Only containers are refused for depth. A number or string one level below the deepest
    // allowed container still passes, since it leads to no further recursion.
    if ((type == od::json_type::object || type == od::json_type::array) && depth > kMaxBodyDepth) {
        return simdjson::DEPTH_ERROR;
    }
    switch (type) {
    case od::json_type::object: {
        od::object object;
        if (const auto error = value.get_object().get(object)) {
            return error;
        }
        for (auto item : object) {
            od::field field;
            std::string_view key;
            if (const auto error = std::move(item).get(field)) {
                return error;
            }
            if (const auto error = field.unescaped_key().get(key)) {
                return error;
            }
            // simdjson's on-demand reader parses a value only when asked for it, so an error
            // inside a member nobody visits would go unnoticed.
            if (const auto error = check(field.value(), depth + 1)) {
                return error;
            }
        }
        return simdjson::SUCCESS;
    }
    case od::json_type::array: {
        od::array array;
        if (const auto error = value.get_array().get(array)) {
            return error;
        }
        for (auto item : array) {
            od::value element;
            if (const auto error = std::move(item).get(element)) {
                return error;
            }
            if (const auto error = check(element, depth + 1)) {
                return error;
            }
        }
        return simdjson::SUCCESS;
    }
    case od::json_type::string: {
        std::string_view text;
        // The text is dropped; unescaping it is what finds a bad escape such as "\q".
        return value.get_string().get(text);
    }
    case od::json_type::number: {
        od::number number;
        return value.get_number().get(number);
    }
    case od::json_type::boolean: {
        bool flag = false;
        return value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool isNull = false;
        if (const auto error = value.is_null().get(isNull)) {
            return error;
        }
        // type() goes by the first character alone, so a token that merely begins like null
        // reaches this case and has to be refused here.
        return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
    }
    return simdjson::TAPE_ERROR;
}

// Reads one member the routes use. A string without escapes is taken where it lies in the body
// (its bytes were checked as UTF-8 without control characters when the body was indexed).
simdjson::error_code read(od::value value, BodyValue& into, std::size_t depth) {
    od::json_type type;
    if (const auto error = value.type().get(type)) {
        return error;
    }
    // Cleared first, so that a key occurring twice leaves only its last value and nothing of the
    // earlier one, even if the kinds differ.
    into = BodyValue();
    switch (type) {
    case od::json_type::string: {
        into.kind = BodyValue::Kind::String;
        // The raw token runs on to the next one and may carry white space behind the closing
        // quote: for "ab" followed by a space and a comma it ends in that space. The loop trims it
        // so that the last character can be tested as the quote.
        std::string_view token = value.raw_json_token();
        while (!token.empty() && isJsonSpace(token.back())) {
            token.remove_suffix(1);
        }
        // The size test also keeps the subtraction below from wrapping around when the token is a
        // single quote character.
        if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
            return simdjson::STRING_ERROR;
        }
        const std::string_view inside = token.substr(1, token.size() - 2);
        // Without a backslash the raw bytes are the string's value, so a large Base64 document is
        // neither unescaped nor copied.
        if (std::memchr(inside.data(), '\\', inside.size()) == nullptr) {
            into.setText(inside);
            return simdjson::SUCCESS;
        }
        std::string_view unescaped;
        if (const auto error = value.get_string().get(unescaped)) {
            return error;
        }
        // The unescaped text lies in a buffer of the parser, which is gone when parse() returns,
        // so the value gets a string of its own.
        into.setText(std::string(unescaped));
        return simdjson::SUCCESS;
    }
    case od::json_type::number: {
        od::number number;
        if (const auto error = value.get_number().get(number)) {
            return error;
        }
        switch (number.get_number_type()) {
        case od::number_type::signed_integer:
            into.kind = BodyValue::Kind::Integer;
            into.integer = number.get_int64();
            break;
        // simdjson reports this type only for integers above the signed 64-bit range, so 42 is an
        // Integer and 9223372036854775808 an Unsigned. fromJson() draws the same line.
        case od::number_type::unsigned_integer:
            into.kind = BodyValue::Kind::Unsigned;
            into.unsignedInteger = number.get_uint64();
            break;
        case od::number_type::floating_point_number:
            into.kind = BodyValue::Kind::Real;
            into.real = number.get_double();
            break;
        }
        return simdjson::SUCCESS;
    }
    case od::json_type::boolean:
        into.kind = BodyValue::Kind::Boolean;
        // Only the kind is kept, here and for null, arrays and objects. That is enough for the
        // error messages, while check() still makes sure that the content is valid JSON.
        return check(value, depth);
    case od::json_type::null:
        into.kind = BodyValue::Kind::Null;
        return check(value, depth);
    case od::json_type::array:
        into.kind = BodyValue::Kind::Array;
        return check(value, depth);
    case od::json_type::object:
        into.kind = BodyValue::Kind::Object;
        return check(value, depth);
    }
    return simdjson::TAPE_ERROR;
}

// The room after the data that is part of the same allocation: the reader may read into it.
qsizetype roomAfter(QByteArray& bytes) {
    return bytes.data_ptr().freeSpaceAtEnd();
}

} // namespace

// Reads what JsonBody keeps of a batch's "documents": each element as a body of its own.
struct BodyReader {
    // Depths are fixed by position: the body is 1, the "documents" value 2, an element 3 and an
    // element's member 4. They have to stay in step with the 2 that parse() passes for ordinary
    // members, or the nesting limit would differ between the two readers.
    static simdjson::error_code readDocuments(od::value value, BodyValue& into,
                                              std::vector<JsonBody>& documents) {
        od::json_type type;
        if (const auto error = value.type().get(type)) {
            return error;
        }
        // Anything but an array is kept like an ordinary member, so its kind is still known when a
        // route looks at it, and no documents are added.
        if (type != od::json_type::array) {
            return routes::read(value, into, 2);
        }
        into = BodyValue();
        into.kind = BodyValue::Kind::Array;
        od::array array;
        if (const auto error = value.get_array().get(array)) {
            return error;
        }
        for (auto item : array) {
            od::value element;
            if (const auto error = std::move(item).get(element)) {
                return error;
            }
            JsonBody document;
            // member() indexes this list without a bounds check, so it needs one entry per key
            // even if the element turns out not to be an object.
            document.m_members.resize(kKeys.size());
            od::json_type elementType;
            if (const auto error = element.type().get(elementType)) {
                return error;
            }
            if (elementType != od::json_type::object) {
                // An element such as 5 or "x" still takes its place in the list, with its kind as
                // root. Leaving it out would shift the index of every document after it, and
                // requireObject() can only name the kind if it is kept.
                if (const auto error = routes::read(element, document.m_root, 3)) {
                    return error;
                }
                documents.push_back(std::move(document));
                continue;
            }
            document.m_root.kind = BodyValue::Kind::Object;
            od::object object;
            if (const auto error = element.get_object().get(object)) {
                return error;
            }
            for (auto member : object) {
                od::field field;
                std::string_view key;
                if (const auto error = std::move(member).get(field)) {
                    return error;
                }
                if (const auto error = field.unescaped_key().get(key)) {
                    return error;
                }
                // A "documents" key inside an element is known to kKeys but goes to check() like
                // an unknown key: its JSON has to be valid, yet its member stays absent.
                const int index = keyIndex(key);
                // A document holds no documents of its own.
                const simdjson::error_code error =
                    index >= 0 && key != kDocumentsKey
                        ? routes::read(field.value(), document.m_members[index], 4)
                        : check(field.value(), 4);
                if (error) {
                    return error;
                }
            }
            documents.push_back(std::move(document));
        }
        return simdjson::SUCCESS;
    }
};

BodyTooDeep::BodyTooDeep()
    : std::invalid_argument("The request body is nested too deeply (more than " +
                            std::to_string(kMaxBodyDepth) + " levels)") {}

namespace {

// Where byte `position` (counted from 1, as the general reader reports it) lies, as an editor
// shows it: "line L, column C", columns counted in characters.
std::string lineAndColumn(const QByteArray& text, std::size_t position) {
    const qsizetype end = std::min<qsizetype>(qsizetype(position) - 1, text.size());
    // lastIndexOf() returns -1 when there is no earlier newline, and adding 1 turns that into
    // offset 0, the start of the text.
    const qsizetype lineStart = end > 0 ? text.lastIndexOf('\n', end - 1) + 1 : 0;
    const qsizetype line = text.left(std::max<qsizetype>(end, 0)).count('\n') + 1;
    // Decoded before counting, so that a two-byte character such as "é" moves the column by one
    // and not by two.
    const qsizetype column = QString::fromUtf8(text.mid(lineStart, end - lineStart)).size() + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string notJsonText(const QByteArray& body, std::size_t position) {
    // An empty or blank body gets a message of its own, as a line and column in it would help
    // nobody.
    if (body.trimmed().isEmpty()) {
        return "The request body is empty: a JSON object was expected";
    }
    return "The request body is not valid JSON (at " + lineAndColumn(body, position) + ")";
}

} // namespace

NotJson::NotJson(const QByteArray& body, std::size_t position)
    : std::invalid_argument(notJsonText(body, position)) {}

// Meant for values that passed isNumber(); any other kind falls through to `real`. Integers beyond
// 2^53 may be rounded.
double BodyValue::toDouble() const {
    switch (kind) {
    case Kind::Integer:
        return double(integer);
    case Kind::Unsigned:
        return double(unsignedInteger);
    default:
        return real;
    }
}

const char* BodyValue::typeName() const {
    switch (kind) {
    case Kind::Integer:
    case Kind::Unsigned:
    case Kind::Real:
        return "number";
    case Kind::Boolean:
        return "boolean";
    case Kind::String:
        return "string";
    case Kind::Array:
        return "array";
    case Kind::Object:
        return "object";
    case Kind::Absent:
    case Kind::Null:
        break;
    }
    return "null";
}

// Real numbers are named apart from "number", because "expected an integer, got a JSON number"
// would not tell the caller what is wrong with 1.5.
std::string BodyValue::kindForError() const {
    return kind == Kind::Real ? std::string("a real number") : std::string("a JSON ") + typeName();
}

// The reference points into this body, or to the shared absent value, so it must not outlive the
// body. The key has to be one of kKeys: an unknown one stops a debug build at the assertion and
// reads as absent otherwise.
const BodyValue& JsonBody::member(std::string_view key) const {
    static const BodyValue absent;
    const int index = keyIndex(key);
    Q_ASSERT(index >= 0);
    return index < 0 ? absent : m_members[std::size_t(index)];
}

JsonBody JsonBody::parse(QByteArray body) {
    JsonBody result;
    result.m_members.resize(kKeys.size());
    // The reader reads up to simdjson::SIMDJSON_PADDING bytes past the end; a body read by the server has
    // that room, any other is copied once.
    if (roomAfter(body) < qsizetype(simdjson::SIMDJSON_PADDING)) {
        QByteArray padded;
        // Reserved before the append, so that the copy and its padding share one allocation.
        padded.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
        padded.append(body);
        body = std::move(padded);
    }
    // Shares the buffer and copies nothing. Members may be views into these bytes, so the result
    // has to hold on to them, and `body` may only be read from here on: a write would detach it
    // from the shared buffer.
    result.m_source = body;

    od::parser parser;
    od::document document;
    od::object object;
    od::json_type type;
    // An error code of 0 is success, hence the negations, and the chain stops at the first
    // failure. A valid body that is not an object, such as [1], also ends up false here and is
    // left to the general reader, which records its kind for requireObject().
    bool ok = !parser.iterate(body.constData(), std::size_t(body.size()), std::size_t(body.capacity()))
                   .get(document) &&
              !document.type().get(type) && type == od::json_type::object &&
              !document.get_object().get(object);
    if (ok) {
        result.m_root.kind = BodyValue::Kind::Object;
        for (auto item : object) {
            od::field field;
            std::string_view key;
            if (std::move(item).get(field) || field.unescaped_key().get(key)) {
                ok = false;
                break;
            }
            const int index = keyIndex(key);
            simdjson::error_code error = simdjson::SUCCESS;
            if (key == kDocumentsKey) {
                error = BodyReader::readDocuments(field.value(), result.m_members[index], result.m_documents);
            } else {
                // Members no route reads are still walked at the same depth, so a body is not
                // accepted with broken JSON under an unknown key.
                error = index >= 0 ? routes::read(field.value(), result.m_members[index], 2)
                                   : check(field.value(), 2);
            }
            if (error) {
                ok = false;
                break;
            }
        }
        // Nothing may follow the object but white space.
        const char* trailing = nullptr;
        // OUT_OF_BOUNDS is the wanted outcome: the reader stands past the last token. For {"a":1}
        // x it still finds the x, so the body is refused.
        ok = ok && document.current_location().get(trailing) == simdjson::OUT_OF_BOUNDS;
    }
    if (ok) {
        return result;
    }
    // Anything this reader refused, and a body that is not an object, goes to the general reader:
    // its description of bad JSON is the one callers have always had, and the few documents only
    // it takes (integers beyond 64 bits) are still read. That reader recurses as deep as the body
    // nests, so the depth is counted first, without recursion, and a deep body never reaches it.
    if (runtime::jsonNestingDepth(std::string_view(body.constData(), std::size_t(body.size())),
                                  kMaxBodyDepth) > kMaxBodyDepth) {
        throw BodyTooDeep();
    }
    try {
        // Starts a fresh JsonBody; whatever the first walk had already put into `result` is
        // discarded.
        return fromJson(Json::parse(body.cbegin(), body.cend()));
    } catch (const Json::parse_error& error) {
        throw NotJson(body, error.byte);
    } catch (const Json::out_of_range&) {
        // The one range error of reading: a number beyond what a double holds (1e999).
        throw std::invalid_argument("The request body holds a number too large to read");
    }
}

// Builds the same structure from a parsed tree. `topLevel` is false for the elements of
// "documents", which limits the recursion to one level and keeps a nested "documents" member
// absent, as in readDocuments().
JsonBody JsonBody::fromJson(const Json& json, bool topLevel) {
    const auto convert = [](const Json& value) {
        BodyValue converted;
        switch (value.type()) {
        case Json::value_t::null:
            converted.kind = BodyValue::Kind::Null;
            break;
        case Json::value_t::boolean:
            converted.kind = BodyValue::Kind::Boolean;
            break;
        case Json::value_t::number_integer:
            converted.kind = BodyValue::Kind::Integer;
            converted.integer = value.get<std::int64_t>();
            break;
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // The general reader marks every non-negative integer as unsigned, even 2. Those that
            // fit are turned into Integer, since integerMember() rejects an Unsigned as out of
            // range.
            if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
                converted.kind = BodyValue::Kind::Unsigned;
                converted.unsignedInteger = number;
            } else {
                converted.kind = BodyValue::Kind::Integer;
                converted.integer = std::int64_t(number);
            }
            break;
        }
        case Json::value_t::number_float:
            converted.kind = BodyValue::Kind::Real;
            converted.real = value.get<double>();
            break;
        case Json::value_t::string:
            converted.kind = BodyValue::Kind::String;
            // An owned copy, since the tree is a temporary in parse() and is gone once that
            // returns.
            converted.setText(value.get<std::string>());
            break;
        case Json::value_t::array:
            converted.kind = BodyValue::Kind::Array;
            break;
        case Json::value_t::object:
            converted.kind = BodyValue::Kind::Object;
            break;
        default:
            converted.kind = BodyValue::Kind::Null;
            break;
        }
        return converted;
    };
    JsonBody result;
    result.m_members.resize(kKeys.size());
    result.m_root = convert(json);
    if (json.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (!topLevel && kKeys[i] == kDocumentsKey) {
                continue;
            }
            // Looks up the known keys only; other members are dropped, their syntax having been
            // checked when the tree was parsed.
            const auto it = json.find(std::string(kKeys[i]));
            if (it != json.end()) {
                result.m_members[i] = convert(*it);
            }
        }
        const auto documents = json.find(std::string(kDocumentsKey));
        if (topLevel && documents != json.end() && documents->is_array()) {
            for (const Json& element : *documents) {
                result.m_documents.push_back(fromJson(element, false));
            }
        }
    }
    return result;
}

// Call this before looking for members: a body that is an array or a string has none, so every
// member would seem to be missing and the caller would be told the wrong reason.
void requireObject(const JsonBody& body) {
    if (body.root().kind != BodyValue::Kind::Object) {
        throw std::invalid_argument(std::string("Expected a JSON object as the request body, got a JSON ") +
                                    body.root().typeName());
    }
}

// Never returns, so callers go on to use the value without an else. For "copies" given as 1.5 the
// text ends in: expected an integer, got a real number.
[[noreturn]] void wrongKind(const char* key, const char* expected, const BodyValue& value) {
    throw std::invalid_argument(std::string("Invalid value for \"") + key + "\": expected " + expected +
                                ", got " + value.kindForError());
}

// Gives null and absent members the same answer, so a client may send null to ask for the default.
// The pointer is into `body` and is not owned by the caller.
const BodyValue* member(const JsonBody& body, const char* key) {
    const BodyValue& value = body.member(key);
    return value.isNothing() ? nullptr : &value;
}

std::optional<QString> stringMember(const JsonBody& body, const char* key) {
    const BodyValue* value = member(body, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->kind != BodyValue::Kind::String) {
        wrongKind(key, "a string", *value);
    }
    const std::string_view text = value->text();
    // An empty string is returned as such and not as nullopt, so value_or() at the caller does not
    // replace it with the default.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

double realMember(const JsonBody& body, const char* key, double fallback) {
    const BodyValue* value = member(body, key);
    if (!value) {
        return fallback;
    }
    // Integers are welcome too: 3 is returned as 3.0.
    if (!value->isNumber()) {
        wrongKind(key, "a number", *value);
    }
    return value->toDouble();
}

qint64 integerMember(const JsonBody& body, const char* key, qint64 fallback) {
    const BodyValue* value = member(body, key);
    if (!value) {
        return fallback;
    }
    // Judged by how the number was written, not by its value: 2.0 is a Real and is refused.
    // Unsigned passes this test only to get the more fitting message below.
    if (value->kind != BodyValue::Kind::Integer && value->kind != BodyValue::Kind::Unsigned) {
        wrongKind(key, "an integer", *value);
    }
    // Unsigned here means above the signed 64-bit range, as with 9223372036854775808, so there is
    // no qint64 to return. Narrower limits are left to the callers.
    if (value->kind == BodyValue::Kind::Unsigned) {
        throw std::invalid_argument(std::string("Invalid value for \"") + key + "\": integer out of range");
    }
    return value->integer;
}

} // namespace app::routes
