/*
 * Builds success and error responses. Both constructors leave out optional headers whose argument
 * is empty, and the error one delegates its status, headers and body to SetError, which can also
 * convert a response that already has a body.
 */
#include "common/plugin/protocol/model.hpp"

#include "common/plugin/protocol/detail/base64.hpp"

namespace protocol {

void Response::SetError(ResponseStatus status, const base::Error& err) {
    Status = status;
    // Without an error both the code and the text stay empty.
    std::string text = err.message();
    Headers.set(HeaderErrorCode, text);
    Headers.set(HeaderContentType, ContentTypeText);

    auto buffer = std::make_shared<Buffer>(text);
    if (Body) {
        buffer->append("\nContent (Base64 Encoded):\n");
        std::string encoded;
        detail::Base64Encoder enc(encoded);
        char chunk[4096];
        // A read error ends the copy; what was read so far is kept.
        for (int emptyReads = 0; emptyReads < 100;) {
            base::IoResult r = Body->Read(chunk);
            // One read may give both bytes and an error, so the bytes are encoded before the error
            // is checked.
            if (r.count > 0) {
                enc.write(std::string_view(chunk, r.count));
                emptyReads = 0;
            } else {
                // A body that keeps giving neither bytes nor an error is abandoned after 100 such
                // reads in a row.
                ++emptyReads;
            }
            if (r.err) break;
        }
        enc.finish();
        buffer->append(encoded);
    }
    // Replaced only now, because the loop above still reads the former body.
    Body = std::move(buffer);
}

std::shared_ptr<Response> CreateSuccessResponse(std::string body, std::string_view brokerPath,
                                                std::string_view persistData, ResponseStatus status,
                                                std::string_view transactionID) {
    auto r = std::make_shared<Response>();
    r->Body = bodyOf(std::move(body));
    r->Headers.set(HeaderContentType, ContentTypeJSON);
    if (!brokerPath.empty()) r->Headers.set(HeaderBrokerPath, brokerPath);
    if (!persistData.empty()) r->Headers.set(HeaderPersistData, persistData);
    if (!transactionID.empty()) r->Headers.set(HeaderRequestID, transactionID);
    r->Status = status;
    return r;
}

std::shared_ptr<Response> CreateErrorResponse(ResponseStatus status, std::string_view brokerPath,
                                              const base::Error& err) {
    auto r = std::make_shared<Response>();
    // The new response has no body yet, so its body is the error's text alone.
    r->SetError(status, err);
    if (!brokerPath.empty()) r->Headers.set(HeaderBrokerPath, brokerPath);
    return r;
}

}  // namespace protocol
