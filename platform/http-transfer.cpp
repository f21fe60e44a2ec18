// The HTTP module: the transfers over libcurl, in a library of their own so
// that start-up maps neither libcurl nor what it pulls in. Its one entry is
// vum_http_perform (the module is built with hidden symbols but this one).
#include "platform/http-client.h"

#include <curl/curl.h>

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace vum::platform::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Past this many bytes of header lines, one reply's headers (or its
// trailer) are refused: below libcurl's own bound, so that the refusal says
// what happened in our words.
constexpr size_t max_header_bytes = 256 * 1024;

// What one read from the socket may take.
constexpr long receive_buffer_bytes = 128 * 1024;

// The body kept in the reply's string: grown by doubling, but never past
// the limit (a body just under it takes about the limit, not twice), and
// made as large as a declared length at once.
class StringSink final : public BodySink {
public:
    StringSink(std::string* body, size_t limit) : body(body), limit(limit) {}
    bool expect(size_t bytes) override {
        body->reserve(std::min(bytes, limit));
        return true;
    }
    bool take(const char* data, size_t n) override {
        if (body->size() + n > body->capacity())
            body->reserve(std::min(std::max(body->capacity() * 2, body->size() + n), limit));
        body->append(data, n);
        return true;
    }
    void clear() override { body->clear(); }
    size_t size() const override { return body->size(); }

private:
    std::string* body;
    size_t limit;
};

struct Transfer {
    const Request* request = nullptr;
    Reply* reply = nullptr;
    BodySink* sink = nullptr;
    bool too_large = false;
    bool sink_refused = false;
    bool saw_status = false;
    bool in_headers = false;      // between a status line and its blank line
    bool body_started = false;    // the last reply's headers ended
    std::string malformed;        // why the reply is refused
    long status = 0;              // of the reply whose headers are coming
    int64_t content_length = -1;  // of the reply whose headers are coming
    int chunked = 0;              // times "chunked" was named as a transfer coding
    size_t header_bytes = 0;      // of the current header or trailer block

    void start_reply(std::string_view status_line) {
        reply->headers.clear();
        saw_status = in_headers = true;
        body_started = false;
        status = 0;
        content_length = -1;
        chunked = 0;
        header_bytes = 0;
        const size_t blank = status_line.find(' ');
        if (blank != std::string_view::npos) status = std::strtol(std::string(status_line.substr(blank + 1, 3)).c_str(), nullptr, 10);
    }
    bool refuse(std::string why) {
        if (malformed.empty()) malformed = std::move(why);
        return false;
    }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->sink->size() + n > size_t(t->request->max_body_bytes)) {
        t->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    if (!t->sink->take(data, n)) {
        t->sink_refused = true;
        return 0;
    }
    return n;
}

std::string trimmed(std::string_view s) {
    size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t')) from++;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t' || s[to - 1] == '\r' || s[to - 1] == '\n')) to--;
    return std::string(s.substr(from, to - from));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

// A length is plain decimal digits that fit in 63 bits; a sign, a base, a
// list or anything after it leaves the body's end in doubt.
bool parse_length(const std::string& text, int64_t* length) {
    if (text.empty()) return false;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        if (__builtin_mul_overflow(n, int64_t(10), &n) || __builtin_add_overflow(n, int64_t(c - '0'), &n)) return false;
    }
    *length = n;
    return true;
}

// Only chunked framing is taken: any other transfer coding would have to be
// undone here, and a compressed one lets a few bytes sent become gigabytes
// inflated. Chunked named twice is no framing either.
bool check_transfer_coding(Transfer* t, const std::string& value) {
    size_t from = 0;
    while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        const std::string coding = lower(trimmed(std::string_view(value).substr(from, comma - from)));
        from = comma + 1;
        if (coding.empty()) continue;
        if (coding != "chunked") return t->refuse("transfer coding not supported: " + coding);
        if (++t->chunked > 1) return t->refuse("transfer coding chunked given twice");
    }
    return true;
}

bool check_length(Transfer* t, const std::string& value) {
    int64_t length = 0;
    if (!parse_length(value, &length)) return t->refuse("Content-Length is not a length: " + value);
    // Two lengths that disagree leave the body's end unknown.
    if (t->content_length >= 0 && t->content_length != length)
        return t->refuse("two Content-Length headers that disagree");
    t->content_length = length;
    return true;
}

// At the blank line that ends a reply's headers: a body declared over the
// limit is refused before it comes. Chunked framing wins over a length,
// and a reply that carries no body declares none.
bool headers_end(Transfer* t) {
    t->in_headers = false;
    t->body_started = true;
    t->header_bytes = 0;
    const bool bodiless = t->request->method == "HEAD" || t->status / 100 == 1 || t->status == 204 || t->status == 304;
    if (t->chunked == 0 && !bodiless && t->content_length > t->request->max_body_bytes) {
        t->too_large = true;
        return false;
    }
    // Room for the whole body at once; a redirect's is dropped anyway.
    if (t->chunked == 0 && !bodiless && t->content_length > 0 && t->status / 100 != 3 &&
        !t->sink->expect(size_t(t->content_length))) {
        t->sink_refused = true;
        return false;
    }
    return true;
}

// Called once per header line of every reply, redirects and interim
// replies included, and for the lines of a chunked body's trailer; each
// status line starts a new reply, so only the last reply's headers stay.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        t->start_reply(line);
        return n;
    }
    t->header_bytes += n;
    if (t->header_bytes > max_header_bytes) {
        t->refuse(t->in_headers ? "reply headers too large" : "reply trailer too large");
        return 0;
    }
    const std::string text = trimmed(line);
    if (text.empty()) {  // the blank line that ends the headers (or the trailer)
        if (t->in_headers && !headers_end(t)) return 0;
        return n;
    }
    // A line that starts with a blank goes on with the header before it
    // (the obsolete folding of HTTP/1.1), joined with one blank.
    if (line[0] == ' ' || line[0] == '\t') {
        if (t->reply->headers.empty()) {
            t->refuse("a header line that starts with a blank but follows no header");
            return 0;
        }
        std::string& value = t->reply->headers.back().second;
        value += value.empty() ? text : " " + text;
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;  // a stray line
    const std::string_view raw_name = line.substr(0, colon);
    if (!is_token(raw_name)) {
        const bool blank = raw_name.back() == ' ' || raw_name.back() == '\t';
        t->refuse(blank ? "a blank between a header name and its colon: " + trimmed(raw_name)
                        : "a header name that is no token: " + trimmed(raw_name));
        return 0;
    }
    std::string name(raw_name);
    std::string value = trimmed(line.substr(colon + 1));
    if (t->in_headers) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0 && !check_length(t, value)) return 0;
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && !check_transfer_coding(t, value)) return 0;
    }
    t->reply->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->request->cancel && (t->request->cancel->load() & 1u) != 0 ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool carries_body(const Request& r) { return r.has_body && r.method != "GET" && r.method != "HEAD"; }

// The request's header lines, and blank overrides that take out the ones
// libcurl would add by itself. A header the caller gives wins over its
// blank override, since curl keeps the first of equal names it is told.
curl_slist* header_list(const HeaderList& headers) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    auto given = [&](const char* name) {
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), name) == 0) return true;
        return false;
    };
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    for (const char* name : {"Accept", "Expect", "Content-Type"})
        if (!given(name)) add(std::string(name) + ":");
    return list;
}

// Why no connection was made, as a person needs it: the system's reason
// (refused, unreachable, timed out) rather than curl's detailed text with
// its timing; anything else (a name not found, a certificate not trusted)
// is curl's own account.
std::string failure_reason(CURL* c, CURLcode code, const char* error_text) {
    long os_error = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
    if (os_error != 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT)) {
        char text[256];
        return std::string(curl_easy_strerror(code)) + ": " + strerror_r(int(os_error), text, sizeof text);
    }
    return error_text[0] ? error_text : curl_easy_strerror(code);
}

// Whether the transfer got as far as a connection (a secure one for
// https): short of that nothing was said to the server and no reply came.
bool connected(CURL* c, const Transfer& t) {
    if (t.saw_status) return true;
    curl_off_t connect = 0, secure = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &secure);
    char* scheme = nullptr;
    curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme);
    const bool is_secure = scheme && strcasecmp(scheme, "https") == 0;
    return connect > 0 && (!is_secure || secure > 0);
}

// Why a reply that was under way cannot be used, in our words.
std::string bad_reply_reason(const Transfer& t, CURLcode code, const char* error_text) {
    switch (code) {
        case CURLE_PARTIAL_FILE: return "the reply ended before its whole body came";
        case CURLE_GOT_NOTHING: return "the server closed the connection without a reply";
        case CURLE_OPERATION_TIMEDOUT:
            return "the reply stalled: less than one byte a second for " + std::to_string(low_speed_seconds) +
                   " seconds";
        // curl's account of a header it refuses is plain ("Nul byte in header").
        case CURLE_WEIRD_SERVER_REPLY: return error_text[0] ? error_text : "what came is no HTTP reply";
        case CURLE_BAD_CONTENT_ENCODING: return "a content coding that cannot be undone";
        default: break;
    }
    if (!t.saw_status) return "no HTTP reply came";
    if (!t.body_started) return code == CURLE_OUT_OF_MEMORY || code == CURLE_RECV_ERROR
                                   ? "reply headers too large"
                                   : "reply headers cannot be read";
    // libcurl refuses a trailer line past its own size so.
    if (code == CURLE_RECV_ERROR || code == CURLE_OUT_OF_MEMORY) return "the body's chunked framing cannot be read";
    return "the reply's body cannot be read";
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A URL's scheme, host and port, lower-cased, or empty when it cannot be
// read: two URLs with the same origin reach the same server.
std::string origin(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string result;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        result = lower(std::string(scheme) + "://" + host + ":" + port);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return result;
}

// One hop of a request: the method, and the body when it carries one.
struct Hop {
    std::string url;
    std::string method;
    bool with_body = false;
};

void set_method(CURL* c, const Hop& hop, const Request& request) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);  // clears what the hop before set
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    if (hop.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        return;
    }
    if (hop.method == "GET") return;
    if (hop.with_body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    } else if (hop.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
    if (hop.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

// The hop a redirect asks for: 303 turns any method but HEAD into a GET,
// and 301 and 302 turn a POST into one (as browsers do); 307 and 308 keep
// the method and the body.
Hop next_hop(const Hop& hop, long status, std::string url) {
    Hop next{std::move(url), hop.method, hop.with_body};
    if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
        next.method = "GET";
        next.with_body = false;
    }
    return next;
}

}  // namespace

Outcome transfer(const Request& request, Reply* reply, std::string* reason) {
    global_init();
    *reply = Reply{};
    auto fail = [&](Outcome outcome, std::string why) {
        if (reason) *reason = std::move(why);
        return outcome;
    };
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(Outcome::failed, "cannot start a transfer");
    CURL* c = easy.get();
    Transfer transfer;
    transfer.request = &request;
    transfer.reply = reply;
    StringSink in_reply(&reply->body, size_t(request.max_body_bytes));
    transfer.sink = request.sink ? request.sink : &in_reply;
    // The caller's headers go to the server asked and no other: after a
    // redirect elsewhere only the system's defaults (when the caller gave
    // none) go along.
    std::unique_ptr<curl_slist, ListDeleter> own_headers(header_list(request.headers));
    std::unique_ptr<curl_slist, ListDeleter> elsewhere_headers(
        header_list(request.default_headers ? request.headers : HeaderList{}));
    const std::string asked = origin(request.url);
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, low_speed_seconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // A fast body then takes an eighth of the socket reads and sink calls
    // of libcurl's default buffer.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    // The usual OpenSSL variable names the certificates to trust in place
    // of the system's (a test's own self-signed one, say).
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);

    Hop hop{request.url, request.method, carries_body(request)};
    for (int redirects = 0;; redirects++) {
        curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
        const bool same_server = !asked.empty() && origin(hop.url) == asked;
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, same_server ? own_headers.get() : elsewhere_headers.get());
        set_method(c, hop, request);
        reply->headers.clear();
        transfer.sink->clear();
        error_text[0] = '\0';
        transfer.saw_status = transfer.in_headers = transfer.body_started = false;

        const CURLcode code = curl_easy_perform(c);
        if (transfer.too_large) return fail(Outcome::too_large, "reply body too large");
        if (transfer.sink_refused) return fail(Outcome::failed, "no memory for the reply body");
        // The connection worked, but what came back is no reply to read.
        if (!transfer.malformed.empty()) return fail(Outcome::bad_reply, transfer.malformed);
        if (code != CURLE_OK) {
            if (code == CURLE_ABORTED_BY_CALLBACK || !connected(c, transfer))
                return fail(Outcome::failed, failure_reason(c, code, error_text));
            return fail(Outcome::bad_reply, bad_reply_reason(transfer, code, error_text));
        }
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply->status);
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect(reply->status) || !location) break;
        const std::string next(location);
        if (redirects == max_redirects)
            return fail(Outcome::bad_reply, "more than " + std::to_string(max_redirects) + " redirects");
        if (strncasecmp(next.c_str(), "http://", 7) != 0 && strncasecmp(next.c_str(), "https://", 8) != 0)
            return fail(Outcome::bad_reply, "a redirect to a URL other than http or https: " + next);
        hop = next_hop(hop, reply->status, next);
    }
    return Outcome::done;
}

}  // namespace vum::platform::http

extern "C" __attribute__((visibility("default"))) vum::platform::http::Outcome vum_http_perform(
    const vum::platform::http::Request& request, vum::platform::http::Reply* reply, std::string* reason) {
    return vum::platform::http::transfer(request, reply, reason);
}
