// The transfer client's readers of outside text, free of sockets so that they can be fuzzed: URL
// escaping and splitting, the HTTP status line, header lines and chunk sizes, and FTP replies.
// Every reader checks each length it relies on; errors are the system's codes with their
// argument set (SetErrorNumber).
#pragma once

#include <cstdint>
#include <string>

// Escapes a URL: every byte outside 0x21..0x7A and the twelve unsafe characters become "%xx".
// With encoded, escapes of safe characters are decoded and the others kept; raw bytes below 0x21
// or from 0x7F on are still escaped. 0, or ERR_WRONGUSAGE for a '%' without two hex digits.
int EncodeUrl(const std::string &url, bool encoded, std::string *out);

// A URL split for the transfer client.
struct urlinfo {
    char kind = 0; // 'h' HTTP, 'f' FTP, 'u' a scheme that only an adapter speaks
    bool ssl = false;
    std::string scheme; // "http", "https", "ftp" or "ftps"
    std::string host;   // where the connection goes (a proxy's host when one is set)
    int port = 0;
    std::string hostheader; // the Host header: the host without port (with a proxy, the URL's host part)
    std::string path;       // from the first '/' after the host
    std::string user, password;
    bool credentials = false;
    int transfermode = 0; // 'a' or 'i' from an FTP ";type=" suffix, else 0
};

// Splits an escaped URL. proxy: "" or "http://host[:port]". 0, ERR_UNKPROTOCOL (a scheme other
// than http, https, ftp and ftps, unless anyscheme takes every "scheme://" as kind 'u'), ERR_BADURL
// (credentials, port or ";type="), ERR_WRONGUSAGE (a proxy for a non-HTTP URL, or one not starting
// with "http://").
int ParseUrl(const std::string &url, const std::string &proxy, urlinfo *out, bool anyscheme = false);
// A redirect target relative to the URL it came from: absolute ("scheme://..."), from the root
// ("/..."), or appended to the old URL without one trailing '/'.
std::string ResolveLocation(const std::string &old, const std::string &location);
// Whether a redirect may go there: only http, https, ftp and ftps.
bool IsRedirectScheme(const std::string &url);

// The response head's parts.
struct httpheadinfo {
    int status = 0;
    int64_t contentlength = -1;
    bool chunked = false;
    std::string location;
};
// "HTTP/<version> <status>": 0, or ERR_HTTPERROR with 1001 (no "HTTP/"), 1002 (no version) or 1003
// (no space after it).
int ParseHttpStatusLine(const std::string &line, int *status);
// One header line (without its line end): 0, or ERR_HTTPTE for a transfer coding other than
// chunked and identity.
int ParseHttpHeaderLine(const std::string &line, httpheadinfo *head);
// A chunk-size line: 0, or ERR_HTTPERROR with 3000 (no hex digit, or more than 15).
int ParseChunkSize(const std::string &line, uint64_t *size);

// The three-digit code at the start of an FTP reply line, or -1.
int FtpReplyCode(const std::string &line);
// The data port of a PASV reply (its fifth character on: six numbers, each below 256): 0, or
// ERR_FTPERROR with 2.
int ParsePasvPort(const std::string &reply, int *port);
// The size that a "150 ... (1234 bytes)" reply announces, or -1.
int64_t SizeFromOpeningReply(const std::string &reply);
// Whether text may go into a request line or header: no CR, LF or NUL (and no '"' with quote).
bool IsHeaderSafe(const std::string &text, bool quote);
// Whether custom header text is whole "Name: value" lines each ending in CR LF, without an empty
// line or a bare CR or LF.
bool AreHeaderLines(const std::string &text);
