// A private PostgreSQL cluster for one test program: initdb into a temporary folder, a server on
// 127.0.0.1 at a free port with its socket inside that folder, password authentication. It is
// stopped and its folder removed when the object goes; a test program that dies takes the
// server with it. PostgreSQL refuses to run as root, so under root the cluster belongs to
// "nobody".
#ifndef LUMORECO_TESTS_SERVER_POSTGRES_TEST_CLUSTER_H
#define LUMORECO_TESTS_SERVER_POSTGRES_TEST_CLUSTER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testkit/TempFolder.h"

namespace lumoreco::testkit {

class PostgresTestCluster {
public:
    // The folder of the newest installed initdb and postgres (/usr/lib/postgresql/*/bin), or
    // empty when there are none.
    static std::string FindServerBinaries();

    // The one cluster of this test program, started on first use. nullptr with *why when it
    // cannot run: no server binaries (why names the package), or a start that failed.
    static PostgresTestCluster* Shared(std::string* why);
    // Stops the shared cluster; registered to run when the tests are done.
    static void StopShared();

    ~PostgresTestCluster();
    PostgresTestCluster(const PostgresTestCluster&) = delete;
    PostgresTestCluster& operator=(const PostgresTestCluster&) = delete;

    int Port() const { return port_; }
    // The password of the catalogue role; URIs below carry it unless told otherwise.
    const std::string& Password() const { return password_; }
    // A fresh empty database owned by the catalogue role (not a superuser).
    std::string NewDatabase();
    // The URI of database for the catalogue role, with or without its password.
    std::string Uri(const std::string& database, bool withPassword = true) const;
    // Runs SQL as the cluster's superuser in database: fixtures a test sets up behind the
    // store's back. Throws std::runtime_error when it fails.
    void AdminExec(const std::string& database, const std::string& sql) const;
    // The first row of a query's answer as texts; empty when it has none.
    std::vector<std::string> AdminRow(const std::string& database, const std::string& sql) const;

private:
    PostgresTestCluster() = default;
    bool Start(const std::string& binDir, std::string* why);
    void Stop();

    std::unique_ptr<testkit::TempFolder> dir_;
    pid_t server_ = -1;
    int port_ = 0;
    std::string password_;
    std::string adminPassword_;
    int databases_ = 0;
};

}  // namespace lumoreco::testkit

#endif
