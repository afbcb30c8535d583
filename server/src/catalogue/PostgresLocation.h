// PostgreSQL catalogue locations: libpq connection URIs (postgresql://user:password@host:port/db
// ?param=value...). A URI may carry a password, in its user part or as a password= parameter;
// whatever this server shows of a location, in a log line or an error message, goes through
// ShownLocation or RedactLocationSecrets first, so the password never leaves the process.
#ifndef LUMORECO_SERVER_CATALOGUE_POSTGRES_LOCATION_H
#define LUMORECO_SERVER_CATALOGUE_POSTGRES_LOCATION_H

#include <string>
#include <vector>

namespace lumoreco::server {

// True for locations that begin with postgresql:// or postgres://.
bool IsPostgresLocation(const std::string& location);

// The location as it may be shown: a PostgreSQL URI without its password (neither the
// ":password" of the user part nor a password= parameter); any other location unchanged.
std::string ShownLocation(const std::string& location);

// The passwords a location carries, as written and percent-decoded, longest first; empty for a
// location without any.
std::vector<std::string> LocationSecrets(const std::string& location);

// text with every appearance of the location replaced by its shown form and every appearance of
// one of its passwords by "***". libpq quotes a URI it cannot parse in its error message, so
// every message that came from libpq passes through here. A short password may hide some other
// text of the message with it: a message that says less is the price of never showing it.
std::string RedactLocationSecrets(const std::string& text, const std::string& location);

}  // namespace lumoreco::server

#endif
