// The tables and columns the server reads and writes, in every database: what the check at
// "serve" start looks for, so that a catalogue some other program altered is refused with a
// message instead of failing on the first query.
#ifndef LUMORECO_SERVER_CATALOGUE_CATALOGUE_LAYOUT_H
#define LUMORECO_SERVER_CATALOGUE_CATALOGUE_LAYOUT_H

#include <functional>
#include <string>
#include <vector>

namespace lumoreco::server {

struct TableLayout {
    const char* name;
    std::vector<const char*> columns;
};

const std::vector<TableLayout>& CatalogueTables();

// The first table or column that columnsOf (the columns a table has; none when it is missing)
// does not show, as a message for the operator; empty when everything is there.
std::string MissingFromLayout(
    const std::function<std::vector<std::string>(const std::string& table)>& columnsOf);

}  // namespace lumoreco::server

#endif
