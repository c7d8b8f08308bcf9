#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace printing {

/// Every way a call of the print service can fail. The HTTP front picks a status from the code
/// alone; the message is the sentence the caller reads.
enum class ErrorCode {
    InvalidArguments, ///< the job itself cannot be printed as given (paper, copies, no document)
    PrinterNotFound,
    PaperNotOffered,
    ImageInvalid,
    PdfInvalid,
    PrintFailed,    ///< the print system refused the job, or no worker could prepare its document
    DownloadFailed, ///< a print from a URL whose address or download failed
    JobNotFound,
    JobFinished,
    JobStateFailed,
    CancelFailed,
    DefaultNotSet,
    // Nothing was done for the three below: the caller may try again later.
    SchedulerUnavailable,
    ShuttingDown,
    ServiceBusy, ///< the call waited past its deadline for its turn
    /// The job store cannot be written (or read): a print is refused rather than made unrecorded.
    JobStoreUnavailable,
};

struct Error {
    ErrorCode code = ErrorCode::PrintFailed;
    QString message;
};

/// True when the call was not carried out at all and can be made again later.
[[nodiscard]] constexpr bool isUnavailable(ErrorCode code) {
    return code == ErrorCode::SchedulerUnavailable || code == ErrorCode::ShuttingDown ||
           code == ErrorCode::ServiceBusy || code == ErrorCode::JobStoreUnavailable;
}

/// A value, or the error that stood in its way.
template <typename T> class Result {
public:
    /// No result yet: an error without a message, for holders that need a value before the
    /// result arrives (a task waited for synchronously).
    Result()
        : m_state(std::in_place_index<1>, Error{ErrorCode::PrintFailed, QString()}) {}
    Result(T value) // NOLINT(google-explicit-constructor): a value is a result
        : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) // NOLINT(google-explicit-constructor): so is an error
        : m_state(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_state); }
    [[nodiscard]] T& value() & { return std::get<0>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_state)); }
    [[nodiscard]] const Error& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

} // namespace printing
