// The transfer client's readers of outside text: URLs, HTTP heads and FTP replies.
#include "services/network/netparse.h"

#include "core/errors/errors.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Zero has to be caught by the first test, because strchr would find the terminator of the list.
// The range ends at 'z' (0x7A), so '{', '|', '}' and '~' count as unsafe too.
bool IsUnsafe(unsigned char b) { return b < 0x21 || b > 0x7A || std::strchr("\"<>%\\^[]`+$,", b); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendEscape(std::string *out, unsigned char b) {
    static const char kHex[] = "0123456789abcdef";
    *out += '%';
    *out += kHex[b >> 4];
    *out += kHex[b & 15];
}

std::string Lower(std::string s) {
    // The cast keeps bytes from 0x80 on positive; tolower is undefined for negative values other
    // than EOF.
    for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only s is lowered, so a prefix with a capital letter would never match.
bool StartsWithNoCase(const std::string &s, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && Lower(s.substr(0, n)) == prefix;
}

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
    return s.substr(a, b - a);
}

// "host[:port]" into host and port (the default when none): 0 or ERR_BADURL.
int SplitHostPort(const std::string &hostport, int defport, std::string *host, int *port) {
    const size_t colon = hostport.find(':');
    *port = defport;
    *host = hostport.substr(0, colon);
    if (colon != std::string::npos) {
        const char *p = hostport.c_str() + colon + 1;
        // A colon with nothing after it fails here too: p then stands on the terminator, which is
        // no digit.
        if (!isdigit(static_cast<unsigned char>(*p))) return ERR_BADURL;
        // The loop gives up once value exceeds 65535, so value reaches 655359 at most and a long
        // run of digits cannot overflow it.
        long value = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && value <= 65535) value = value * 10 + (*p++ - '0');
        if (value < 1 || value > 65535) return ERR_BADURL;
        *port = int(value);
    }
    return host->empty() ? ERR_BADURL : 0;
}

} // namespace

int EncodeUrl(const std::string &url, bool encoded, std::string *out) {
    out->clear();
    out->reserve(url.size() * 3);
    for (size_t i = 0; i < url.size(); i++) {
        const auto b = static_cast<unsigned char>(url[i]);
        // Here '%' is an ordinary unsafe character: "a b%20" becomes "a%20b%2520".
        if (!encoded) {
            if (IsUnsafe(b))
                AppendEscape(out, b);
            else
                *out += char(b);
            continue;
        }
        if (b == '%') {
            // Digits missing at the end of the URL count as bad digits, so neither index runs past
            // the string.
            const int hi = i + 1 < url.size() ? HexValue(url[i + 1]) : -1;
            const int lo = i + 2 < url.size() ? HexValue(url[i + 2]) : -1;
            if (hi < 0 || lo < 0) return ERR_WRONGUSAGE;
            // "%41" turns into 'A', while "%0d" and "%25" are copied as they stand: decoding them
            // would put a line break or a bare '%' into the URL.
            const auto c = static_cast<unsigned char>(hi * 16 + lo);
            if (IsUnsafe(c))
                *out += url.substr(i, 3);
            else
                *out += char(c);
            i += 2;
        } else if (b < 0x21 || b >= 0x7F) {
            AppendEscape(out, b); // no raw control or line-break byte ever reaches a request
        } else {
            *out += char(b);
        }
    }
    return 0;
}

// Peels the URL step by step: scheme, path, FTP type suffix, credentials, then host and port, with
// the proxy laid over the result last. The order matters, as an '@' or ':' in the path must be
// gone before credentials and port are looked for. After an error *out may be partly filled.
int ParseUrl(const std::string &url, const std::string &proxy, urlinfo *out, bool anyscheme) {
    *out = urlinfo{};
    static const struct {
        const char *prefix;
        char kind;
        bool ssl;
        int port;
    } kSchemes[] = {{"http://", 'h', false, 80},
                    {"https://", 'h', true, 443},
                    {"ftp://", 'f', false, 21},
                    {"ftps://", 'f', true, 21}};
    size_t rest = 0;
    int defport = 0;
    for (const auto &s : kSchemes)
        if (StartsWithNoCase(url, s.prefix)) {
            out->kind = s.kind;
            out->ssl = s.ssl;
            out->scheme = std::string(s.prefix, std::strlen(s.prefix) - 3);
            rest = std::strlen(s.prefix);
            defport = s.port;
        }
    // A foreign scheme leaves defport at 0, so its port is 0 unless the URL names one.
    if (!out->kind && anyscheme) {
        const size_t mark = url.find("://");
        if (mark != std::string::npos && mark > 0 &&
            std::all_of(url.begin(), url.begin() + long(mark), [](char ch) {
                return isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.';
            })) {
            out->kind = 'u';
            out->scheme = Lower(url.substr(0, mark));
            rest = mark + 3;
        }
    }
    if (!out->kind) return ERR_UNKPROTOCOL;
    std::string hostpart = url.substr(rest);
    size_t slash = hostpart.find('/');
    if (slash == std::string::npos) {
        hostpart += '/';
        slash = hostpart.size() - 1;
    }
    out->path = hostpart.substr(slash);
    hostpart.resize(slash);
    // The suffix has seven characters and the path must be longer, so at least the leading '/' is
    // left. "/a.txt;type=A" gives the path "/a.txt" and the mode 'a'.
    if (out->kind == 'f' && out->path.size() > 7) {
        const std::string tail = Lower(out->path.substr(out->path.size() - 7, 6));
        if (tail == ";type=") {
            const char mode = char(tolower(static_cast<unsigned char>(out->path.back())));
            if (mode != 'a' && mode != 'i') return ERR_BADURL;
            out->transfermode = mode;
            out->path.resize(out->path.size() - 7);
        }
    }
    // The last '@' ends the credentials, so a password may hold one: "u:p@q@host" gives the
    // password "p@q".
    const size_t at = hostpart.rfind('@');
    if (at != std::string::npos) {
        const std::string cred = hostpart.substr(0, at);
        const size_t colon = cred.find(':');
        // Both halves are required: "user@", ":pw@" and "user:@" are refused.
        if (colon == std::string::npos || colon == 0 || colon + 1 >= cred.size()) return ERR_BADURL;
        out->user = cred.substr(0, std::min<size_t>(colon, 255));
        out->password = cred.substr(colon + 1, 255);
        out->credentials = true;
        hostpart.erase(0, at + 1);
    }
    if (int err = SplitHostPort(hostpart, defport, &out->host, &out->port)) return err;
    out->hostheader = out->host;
    if (proxy.empty()) return 0;
    if (out->kind != 'h' || !StartsWithNoCase(proxy, "http://")) return ERR_WRONGUSAGE;
    std::string p = proxy.substr(7);
    p.resize(std::min(p.size(), p.find('/')));
    // By now hostpart has lost its credentials but keeps its port, unlike the header value set
    // above.
    out->hostheader = hostpart;
    out->path = url; // a proxy is asked for the whole URL
    // Host and port become the proxy's, as the connection goes there. A bad proxy text is reported
    // as wrong usage, not as a bad URL.
    return SplitHostPort(p, 80, &out->host, &out->port) ? ERR_WRONGUSAGE : 0;
}

std::string ResolveLocation(const std::string &old, const std::string &location) {
    if (location.find("://") != std::string::npos) return location;
    const size_t scheme = old.find("://");
    // The search starts behind "://", so that root is the first '/' after the host and not one of
    // the scheme's.
    const size_t root = old.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (!location.empty() && location[0] == '/')
        return (root == std::string::npos ? old : old.substr(0, root)) + location;
    // Relative to the folder of the old path.
    const size_t query = old.find('?', root == std::string::npos ? old.size() : root);
    const std::string base = old.substr(0, query);
    const size_t last = base.rfind('/');
    if (root == std::string::npos || last == std::string::npos || last < root) return base + "/" + location;
    return base.substr(0, last + 1) + location;
}

bool IsRedirectScheme(const std::string &url) {
    for (const char *s : {"http://", "https://", "ftp://", "ftps://"})
        if (StartsWithNoCase(url, s)) return true;
    return false;
}

int ParseHttpStatusLine(const std::string &line, int *status) {
    *status = 0;
    auto fail = [](int n) {
        SetErrorNumber(n);
        return ERR_HTTPERROR;
    };
    if (line.compare(0, 5, "HTTP/") != 0) return fail(1001);
    size_t i = 5;
    const size_t start = i;
    while (i < line.size() && (isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) i++;
    if (i == start || !isdigit(static_cast<unsigned char>(line[start]))) return fail(1002);
    if (i >= line.size() || line[i] != ' ') return fail(1003);
    while (i < line.size() && line[i] == ' ') i++;
    int value = 0, digits = 0;
    // Stops after three digits, so value stays within 999; fewer than three give 1003 below.
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i])) && digits < 3) {
        value = value * 10 + (line[i++] - '0');
        digits++;
    }
    if (digits != 3) return fail(1003);
    *status = value;
    return 0;
}

int ParseHttpHeaderLine(const std::string &line, httpheadinfo *head) {
    const size_t colon = line.find(':');
    // A line without a colon is passed over, not reported.
    if (colon == std::string::npos) return 0;
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-length") {
        int64_t n = 0;
        size_t i = 0;
        for (; i < value.size() && isdigit(static_cast<unsigned char>(value[i])); i++) {
            // The bound keeps n * 10 + 9 within INT64_MAX before the step is made; contentlength
            // keeps the value it had.
            if (n > (INT64_MAX - 9) / 10) return 0; // beyond any real length: ignored
            n = n * 10 + (value[i] - '0');
        }
        // Without a leading digit the old value stays; a later header with a number replaces an
        // earlier one.
        if (i > 0) head->contentlength = n;
    } else if (name == "transfer-encoding") {
        // The whole value is compared, so a list such as "gzip, chunked" ends in ERR_HTTPTE.
        const std::string v = Lower(value);
        if (v == "chunked")
            head->chunked = true;
        else if (v != "identity")
            return ERR_HTTPTE;
    } else if (name == "location") {
        head->location = value;
    }
    return 0;
}

int ParseChunkSize(const std::string &line, uint64_t *size) {
    uint64_t value = 0;
    size_t i = 0;
    // The first character that is no hex digit ends the number without an error: "1a;x=1" gives
    // 26.
    while (i < line.size() && HexValue(line[i]) >= 0) {
        // Fifteen digits make 60 bits, which fit value; the test below then finds out whether a
        // sixteenth follows. Leading zeros count as digits.
        if (i == 15) break;
        value = value * 16 + uint64_t(HexValue(line[i]));
        i++;
    }
    if (i == 0 || (i < line.size() && HexValue(line[i]) >= 0)) {
        SetErrorNumber(3000);
        return ERR_HTTPERROR;
    }
    *size = value;
    return 0;
}

// Looks at the three digits alone, so "150-" and "150 " both give 150; telling a continued reply
// from its last line is left to the caller.
int FtpReplyCode(const std::string &line) {
    if (line.size() < 3) return -1;
    for (int i = 0; i < 3; i++)
        if (!isdigit(static_cast<unsigned char>(line[size_t(i)]))) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

int ParsePasvPort(const std::string &reply, int *port) {
    int numbers[6], count = 0;
    // Skips the reply code, whose digits would otherwise be taken for the first number.
    size_t i = 4;
    while (i < reply.size() && !isdigit(static_cast<unsigned char>(reply[i]))) i++;
    while (i < reply.size() && isdigit(static_cast<unsigned char>(reply[i]))) {
        int value = 0, digits = 0;
        while (i < reply.size() && isdigit(static_cast<unsigned char>(reply[i]))) {
            if (++digits > 3) break;
            value = value * 10 + (reply[i++] - '0');
        }
        // count == 6 means that a seventh number was read; refusing it also keeps the write below
        // inside the array.
        if (digits > 3 || value > 255 || count == 6) {
            count = -1;
            break;
        }
        numbers[count++] = value;
        if (i >= reply.size() || reply[i] != ',') break;
        i++;
    }
    // The count is tested first, so the last two numbers are read only when they were filled. A
    // list ending in 19,136 gives 19 * 256 + 136 = 5000; port 0 is refused.
    if (count != 6 || numbers[4] * 256 + numbers[5] == 0) {
        SetErrorNumber(2);
        return ERR_FTPERROR;
    }
    *port = numbers[4] * 256 + numbers[5];
    return 0;
}

int64_t SizeFromOpeningReply(const std::string &reply) {
    // Works backwards to the last run of digits, so digits in a file name before it do no harm:
    // "150 Opening a1.txt (1234 bytes)" gives 1234.
    size_t end = reply.size();
    while (end > 0 && !isdigit(static_cast<unsigned char>(reply[end - 1]))) end--;
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(reply[start - 1]))) start--;
    // Eighteen digits stay below 10^18 and so fit int64_t.
    if (start == end || end - start > 18 || reply.compare(end, 6, " bytes") != 0) return -1;
    int64_t value = 0;
    for (size_t i = start; i < end; i++) value = value * 10 + (reply[i] - '0');
    return value;
}

bool IsHeaderSafe(const std::string &text, bool quote) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0' || (quote && c == '"')) return false;
    return true;
}

bool AreHeaderLines(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t cr = text.find('\r', i);
        // The first CR must be half of a CR LF pair, which also refuses a last line without its
        // end.
        if (cr == std::string::npos || cr + 1 >= text.size() || text[cr + 1] != '\n') return false;
        const std::string line = text.substr(i, cr - i);
        // An LF found here came without its CR. An empty line would end the header block early.
        if (line.empty() || line.find('\n') != std::string::npos || line.find('\0') != std::string::npos)
            return false;
        const size_t colon = line.find(':');
        // A leading blank would make the line a continuation of the one before it.
        if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return false;
        i = cr + 2;
    }
    return true;
}
