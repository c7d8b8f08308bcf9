#pragma once

#include "app/api/envelope.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The JSON body of a print route, read in place: a document of tens of megabytes is one Base64
// string, and its text is used where it lies in the body, neither copied nor walked byte by byte.
namespace app::routes {

/// How deep arrays and objects may nest in a body (the body itself is the first level). A print
/// body needs two; the limit only keeps every reader's recursion short.
inline constexpr std::size_t kMaxBodyDepth = 64;

/// A body nested deeper than kMaxBodyDepth: refused before any reader recurses into it.
class BodyTooDeep : public std::invalid_argument {
public:
    BodyTooDeep();
};

/// A body that is not JSON: says so in the agent's words, with where the reader gave up.
class NotJson : public std::invalid_argument {
public:
    NotJson(const QByteArray& body, std::size_t position);
};

/// One value of the body as the routes judge it: its kind, and for scalars the value.
struct BodyValue {
    enum class Kind { Absent, Null, Boolean, Integer, Unsigned, Real, String, Array, Object };

    Kind kind = Kind::Absent;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;

    /// A string's text: where it lies in the body when it holds no escapes, else its own copy.
    [[nodiscard]] std::string_view text() const { return m_inBody ? m_view : std::string_view(m_owned); }
    void setText(std::string_view inBody) {
        m_view = inBody;
        m_inBody = true;
    }
    void setText(std::string owned) {
        m_owned = std::move(owned);
        m_inBody = false;
    }

    /// True for JSON null and for a member that is not there.
    [[nodiscard]] bool isNothing() const { return kind == Kind::Absent || kind == Kind::Null; }
    [[nodiscard]] bool isNumber() const {
        return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Real;
    }
    /// The number as a double (integers converted), for a number.
    [[nodiscard]] double toDouble() const;
    /// The kind's name as the general JSON reader spells it: "number", "string", "array", ...
    [[nodiscard]] const char* typeName() const;
    /// How an error names the kind: "a real number" for a real, else "a JSON " and its type name.
    [[nodiscard]] std::string kindForError() const;

private:
    std::string_view m_view;
    std::string m_owned;
    bool m_inBody = false;
};

/// The top-level members of a JSON body that the print routes read ("image", "pdf", "data",
/// "text", "printer", "width", "height", "copies", "jobName", "pages", and a batch's "documents",
/// "kind" and "format"), the last occurrence of each
/// winning; every other member is checked and dropped. String texts may point into the body:
/// keep the body alive and unchanged while this is used.
class JsonBody {
public:
    /// Reads a UTF-8 body and keeps a reference to it (no copy). A body that is not JSON throws
    /// NotJson; one nested too deeply, BodyTooDeep; a number beyond a double,
    /// std::invalid_argument. A body without room for the reader after its end (see
    /// http::kBodyReadPadding) is read from a padded copy.
    static JsonBody parse(QByteArray body);

    /// The kind of the whole body.
    [[nodiscard]] const BodyValue& root() const { return m_root; }
    /// The member named `key` (one of those above); Absent when not there.
    [[nodiscard]] const BodyValue& member(std::string_view key) const;
    /// When "documents" is an array: its elements in order, each read as a body of its own (its
    /// root the element's kind; for an object, its members among those above). Their texts
    /// point into this body.
    [[nodiscard]] const std::vector<JsonBody>& documents() const { return m_documents; }

private:
    friend struct BodyReader;
    static JsonBody fromJson(const Json& json, bool topLevel = true);

    QByteArray m_source; ///< what the texts point into
    BodyValue m_root;
    std::vector<BodyValue> m_members; ///< in the order of kKeys
    std::vector<JsonBody> m_documents;
};

/// Throws std::invalid_argument unless the body is a JSON object.
void requireObject(const JsonBody& body);
/// Throws std::invalid_argument naming the key, the expected kind and the kind found.
[[noreturn]] void wrongKind(const char* key, const char* expected, const BodyValue& value);
/// The value of `key`, or null when absent or JSON null.
const BodyValue* member(const JsonBody& body, const char* key);
/// Absent or null: nothing; a string: its text; another kind: throws.
std::optional<QString> stringMember(const JsonBody& body, const char* key);
/// Absent or null: the fallback; a number (integer or real): its value; another kind: throws.
double realMember(const JsonBody& body, const char* key, double fallback);
/// Absent or null: the fallback; a JSON integer that fits: its value; another kind: throws.
qint64 integerMember(const JsonBody& body, const char* key, qint64 fallback);

} // namespace app::routes
