#include "app/api/envelope.h"

#include <QCborArray>
#include <QCborMap>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {

namespace {

void requireFinite(const Json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        throw std::invalid_argument("a real number that is not finite cannot be written as JSON");
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            requireFinite(element);
        }
    }
}

} // namespace

http::Response jsonResponse(const Json& data, int status) {
    requireFinite(data);
    // dump() keeps the insertion order, writes non-ASCII as UTF-8 (ensure_ascii off), leaves "/"
    // alone and writes reals in their shortest round-trip form ("210.0"); invalid UTF-8 throws.
    const std::string text = data.dump();
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });

    http::Response response;
    response.status = status;
    response.body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    response.setHeader("content-type", ascii ? "application/json" : "application/json; charset=utf-8");
    response.setHeader("X-Vornik-Engine", "v1.0.0");
    response.setHeader("content-length", QByteArray::number(response.body.size()));
    return response;
}

Json cborToJson(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Integer:
        return value.toInteger();
    case QCborValue::Double:
        return value.toDouble();
    case QCborValue::True:
        return true;
    case QCborValue::False:
        return false;
    case QCborValue::String:
        return value.toString().toStdString();
    case QCborValue::ByteArray:
        return value.toByteArray().toBase64().toStdString();
    case QCborValue::Array: {
        Json list = Json::array();
        for (const QCborValue& element : value.toArray()) {
            list.push_back(cborToJson(element));
        }
        return list;
    }
    case QCborValue::Map: {
        Json map = Json::object();
        const QCborMap cborMap = value.toMap();
        for (auto it = cborMap.constBegin(); it != cborMap.constEnd(); ++it) {
            const QString key = it.key().isString() ? it.key().toString() : it.key().toDiagnosticNotation();
            map[key.toStdString()] = cborToJson(it.value());
        }
        return map;
    }
    default:
        return nullptr; // null, undefined and kinds the channels never carry
    }
}

} // namespace app
