#include "print_routes.h"

#include "main_envelope.h"
#include "server.h"

namespace app {

QCoro::Task<http::Response> handleGetPrinters(http::Request) {
    co_return _jsonResponse(Json{{"status", "error"}, {"message", "Not ready"}}, 500);
}
QCoro::Task<http::Response> handleGetPaperSizes(http::Request) {
    co_return _jsonResponse(Json{{"status", "error"}, {"message", "Not ready"}}, 500);
}
QCoro::Task<http::Response> handlePrintRaw(http::Request) {
    co_return _jsonResponse(Json{{"status", "error"}, {"message", "Not ready"}}, 500);
}
QCoro::Task<http::Response> handlePrintUrl(http::Request) {
    co_return _jsonResponse(Json{{"status", "error"}, {"message", "Not ready"}}, 500);
}

} // namespace app
