// One synchronous HTTP or HTTPS exchange over libcurl: the request goes out,
// the call blocks until the whole reply is in, and the reply comes back as
// plain bytes and text. Nothing here knows the language's values.
//
// - Redirects (301, 302, 303, 307, 308) are followed, at most
//   max_redirects, to http and https URLs only; the status and headers are
//   those of the final reply only. 303, and 301 or 302 after a POST, go on
//   as a GET without the body.
// - The request's headers are all that is sent besides what the framing
//   needs (Host, and Content-Length with a body): libcurl's own Accept,
//   Expect and Content-Type are taken out. After a redirect to another
//   server (scheme, host or port) they are sent only when they are the
//   system's defaults, not the caller's.
// - GET and HEAD never carry a body, whatever the caller gives.
// - A connection that cannot be made within connect_timeout_seconds, or a
//   transfer slower than one byte a second for low_speed_seconds, fails.
// - Any HTTP status is a reply. No connection (refused, unreachable, TLS
//   refused) is a failure with its reason; a body over max_body_bytes,
//   declared or sent, is too_large. A reply that came but cannot be taken
//   whole is bad_reply: headers that cannot be read or too large, a
//   Content-Length that is not one plain decimal number, a transfer coding
//   other than chunked (a compressed one is never inflated), a body shorter
//   than its length, broken chunked framing, a connection closed or stalled
//   after it was made. A header folded onto the next line is joined with a
//   blank.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vum::platform::http {

constexpr long connect_timeout_seconds = 30;
constexpr long low_speed_seconds = 60;
constexpr int max_redirects = 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where a reply's body goes as it comes, in place of Reply::body: storage
// of the caller's own (the language's byte series), so that a large body is
// copied once, straight from the connection's buffer, and kept once.
// Called on the transferring thread; none of these may throw.
class BodySink {
public:
    virtual ~BodySink() = default;
    // A body of this many bytes is coming (its declared length, within
    // the limit). False: it cannot be kept; the transfer fails.
    virtual bool expect(size_t bytes) = 0;
    // Takes the next bytes. False: they cannot be kept; the transfer fails.
    virtual bool take(const char* data, size_t n) = 0;
    // Drops what came so far: a redirect's body.
    virtual void clear() = 0;
    virtual size_t size() const = 0;
};

struct Request {
    std::string method;  // upper case: GET, HEAD, POST or any other token
    std::string url;
    HeaderList headers;
    // The headers are the system's own, not the caller's: they go along
    // after a redirect to another server.
    bool default_headers = false;
    bool has_body = false;
    std::string body;
    int64_t max_body_bytes = INT32_MAX;
    // Null: the body goes to Reply::body.
    BodySink* sink = nullptr;
    // Polled during the transfer: when its lowest bit is set the transfer
    // stops and fails. Null: nothing to poll.
    const std::atomic<uint32_t>* cancel = nullptr;
};

struct Reply {
    long status = 0;
    HeaderList headers;  // in the order received, names as sent
    std::string body;    // empty when the request had a sink
};

// bad_reply: a connection was made, but what came back cannot be taken as
// a whole reply.
enum class Outcome { done, failed, too_large, bad_reply };

// The module that does the transfers, loaded on first use, and its entry,
// whose signature is perform's.
constexpr const char* module_name = "libvum-http.so";
constexpr const char* module_entry = "vum_http_perform";

// Performs the exchange. On anything but `done` the reply is not to be
// used and *reason (when given) says what went wrong; a module that cannot
// be loaded is a failure too.
Outcome perform(const Request& request, Reply* reply, std::string* reason = nullptr);

}  // namespace vum::platform::http
