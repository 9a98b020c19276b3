/*
 * Both null services fail with a fixed message, so a test that does reach them gets an error
 * instead of typing or network traffic.
 */
#include "fakes/fake_app.h"

namespace vusk::fakes {

std::expected<std::unique_ptr<platform::Keyboard>, std::string> NullKeyboardFactory::create() {
    return std::unexpected("no keyboard in this test");
}

std::expected<platform::HttpResponse, platform::HttpError> NullHttpClient::send(const platform::HttpRequest&) {
    return std::unexpected(platform::HttpError{platform::HttpErrorKind::send, "no network in this test"});
}

}  // namespace vusk::fakes
