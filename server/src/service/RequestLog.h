// One line per request on a stream (stderr in the server): when, who, what, the answer's code
// counts and how long it took; then one line per fingerprint line the matcher decided, with its
// score and the reason. Lines from concurrent workers never interleave, and what a client chose
// (method, path, the text of its errors) is escaped, so one line is one request.
#ifndef LUMORECO_SERVER_SERVICE_REQUEST_LOG_H
#define LUMORECO_SERVER_SERVICE_REQUEST_LOG_H

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "service/RecognitionService.h"

namespace lumoreco::server {

struct RequestRecord {
    std::string remote;
    std::string method;
    std::string path;
    int status = 0;
    bool answered = false;  // stats below are valid
    QueryStats stats;
    double milliseconds = 0;
    std::string note;  // why a request was refused
};

class RequestLog {
public:
    explicit RequestLog(std::ostream& out) : out_(out) {}
    void Write(const RequestRecord& record);
    void Message(const std::string& text);  // a line of its own, with a time stamp

private:
    std::mutex mutex_;
    std::ostream& out_;
};

// The record as one line, without time stamp or line end. The method, the path and the note
// come from the client or from its data and are escaped: a log line cannot be forged or carry
// terminal controls.
std::string FormatRequestRecord(const RequestRecord& record);

// Text for a log line: bytes outside printable ASCII, the space and the backslash become \xHH,
// so the text is one field that the reader can take back byte for byte.
std::string EscapeLogText(std::string_view text);
// The same for the server's own words, which may quote a client's bytes (a decoder's error, a
// library's message): the spaces between words stay.
std::string EscapeLogWords(std::string_view text);

// How one fingerprint line of the request was decided, as one line without time stamp or line
// end: "REMOTE line N: match SONG score=S ber=R (REASON)".
std::string FormatLineDecision(const std::string& remote, const LineDecision& decision);

}  // namespace lumoreco::server

#endif
