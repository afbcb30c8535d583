// One line per request on a stream (stderr in the server): when, who, what, the answer's code
// counts and how long it took. Lines from concurrent workers never interleave.
#ifndef LUMORECO_SERVER_SERVICE_REQUEST_LOG_H
#define LUMORECO_SERVER_SERVICE_REQUEST_LOG_H

#include <mutex>
#include <ostream>
#include <string>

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

// The record as one line, without time stamp or line end.
std::string FormatRequestRecord(const RequestRecord& record);

}  // namespace lumoreco::server

#endif
