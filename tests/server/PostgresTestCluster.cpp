/*
 * Runs a throwaway PostgreSQL server for the tests, in a temporary folder and on a free loopback
 * port. Shared finds the installed binaries and makes one attempt per process to start a cluster,
 * which later callers get again. Start prepares the folder, runs initdb, launches the server,
 * waits until it answers and then creates the role the tests log in with. After that, NewDatabase
 * gives a test a database of its own and Uri the address to reach it. Stop must end the server
 * before its folder is removed, which the destructor sees to.
 */
#include "PostgresTestCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testkit/Files.h"
#include "testkit/ServerProcess.h"

extern char** environ;

namespace lumoreco::testkit {

namespace {

namespace fs = std::filesystem;

// The superuser that initdb creates, used here for fixture SQL. The other role gets only LOGIN, so
// tests that connect through Uri have the rights of an ordinary database owner.
constexpr const char* kAdminRole = "cluster_admin";
constexpr const char* kCatalogueRole = "catalogue";

// Who runs the cluster's programs: this process, or "nobody" when this process is root.
struct RunAs {
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// PostgreSQL refuses to run as root, so a root process hands its programs to "nobody". For any
// other user switchUser stays false and the two ids are not used.
RunAs ClusterUser() {
    RunAs as;
    if (::geteuid() != 0) return as;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return as;
    as.switchUser = true;
    as.uid = pw->pw_uid;
    as.gid = pw->pw_gid;
    return as;
}

// Hexadecimal digits need no escaping, so the result can stand as it is in a quoted SQL literal
// and in a connection URI.
std::string RandomHex(size_t chars) {
    std::random_device device;
    std::string out;
    const char* digits = "0123456789abcdef";
    while (out.size() < chars) out += digits[device() % 16];
    return out;
}

// The environment of the cluster's programs: this one without the PG* variables that would
// point them elsewhere, in the C locale.
std::vector<std::string> ClusterEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // rfind with position 0 tests for a prefix. Old LC_ entries are dropped so that the LC_ALL
        // added below is the only one.
        if (entry.rfind("PG", 0) == 0 || entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("LC_ALL=C");
    return env;
}

// Starts argv with output into log, as the cluster's user. The child gets SIGINT (PostgreSQL's
// fast shutdown) when this thread dies.
pid_t Launch(const std::vector<std::string>& argv, const std::string& log, const RunAs& as) {
    std::vector<char*> args;
    // The pointers lead into the caller's strings, and those for the environment into envStrings,
    // so neither list may change before the child has called execve.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = ClusterEnvironment();
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before the fork, so that the child can tell later whether its parent is still there.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Ignored signals and the signal mask survive execve. Without this reset the server could
    // inherit a blocked or ignored SIGINT and miss its shutdown signal.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups.
    if (as.switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)) {
        ::_exit(126);
    }
    // After the change of user: a change of credentials clears the parent-death signal.
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
    // If the parent died before the prctl call, no signal will come any more. The child then has a
    // new parent, and it exits rather than run on alone.
    if (::getppid() != parent) ::_exit(125);
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened after the change of user, so the file belongs to the cluster's user. Appending keeps
    // the output of initdb and of each server attempt in one log.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(124);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An end by signal is reported as in a shell: SIGKILL, 9, gives 137. It therefore cannot pass
    // for the success value 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Chown(const std::string& path, const RunAs& as) {
    return !as.switchUser || ::chown(path.c_str(), as.uid, as.gid) == 0;
}

// A static inside a function is built on first use and destroyed at exit, so a cluster still held
// then is stopped by its destructor.
std::unique_ptr<PostgresTestCluster>& SharedSlot() {
    static std::unique_ptr<PostgresTestCluster> cluster;
    return cluster;
}

}  // namespace

std::string PostgresTestCluster::FindServerBinaries() {
    // With the error code passed in, a missing folder gives an empty loop and so an empty result
    // instead of an exception.
    std::error_code ec;
    std::string best;
    int bestVersion = -1;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = entry.path() / "bin";
        if (!fs::exists(bin / "initdb", ec) || !fs::exists(bin / "postgres", ec)) continue;
        // Versions are compared as numbers, because as text "9.6" would come after "15". Here they
        // become 9 and 15, and 15 wins.
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion) {
            bestVersion = version;
            best = bin.string();
        }
    }
    return best;
}

PostgresTestCluster* PostgresTestCluster::Shared(std::string* why) {
    static std::string failure;
    static bool tried = false;
    const std::string bin = FindServerBinaries();
    if (bin.empty()) {
        *why = "no PostgreSQL server binaries under /usr/lib/postgresql/*/bin (Debian package postgresql)";
        return nullptr;
    }
    if (!tried) {
        // Set before the attempt, so a failed start is not repeated for each test; later callers
        // get the kept message. It also stays set after StopShared, so no second cluster is
        // started. The server is tied to the thread that makes this call, which should outlive the
        // tests that use it.
        tried = true;
        std::unique_ptr<PostgresTestCluster> cluster(new PostgresTestCluster());
        if (cluster->Start(bin, &failure)) SharedSlot() = std::move(cluster);
    }
    if (!SharedSlot()) *why = failure;
    return SharedSlot().get();
}

void PostgresTestCluster::StopShared() { SharedSlot().reset(); }

bool PostgresTestCluster::Start(const std::string& binDir, std::string* why) {
    const RunAs as = ClusterUser();
    dir_ = std::make_unique<testkit::TempFolder>();
    const std::string root = dir_->Path();
    const std::string data = root + "/data";
    const std::string sockets = root + "/sock";
    const std::string log = root + "/server.log";
    password_ = RandomHex(24);
    adminPassword_ = RandomHex(24);
    // The folder itself changes owner too, because the cluster's user has to create the data
    // folder and the log in it.
    if (::mkdir(sockets.c_str(), 0700) != 0 || !testkit::WriteFile(root + "/pw", adminPassword_ + "\n") ||
        !Chown(root, as) || !Chown(sockets, as) || !Chown(root + "/pw", as)) {
        *why = "cannot prepare the cluster folder " + root;
        return false;
    }
    // The socket path must fit a sockaddr_un.
    if ((sockets + "/.s.PGSQL.65535").size() >= 100) {
        *why = "the temporary folder's path is too long for a server socket: " + sockets;
        return false;
    }
    // The password file sets the superuser's password, and scram-sha-256 makes every connection
    // prove one. Syncing is skipped because the data lasts only as long as the tests.
    const int initdb =
        WaitFor(Launch({binDir + "/initdb", "-D", data, "-U", kAdminRole, "--pwfile=" + root + "/pw",
                        "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
                       log, as));
    if (initdb != 0) {
        *why = "initdb failed (" + std::to_string(initdb) + "):\n" + testkit::ReadFile(log);
        return false;
    }
    // A port that was free a moment ago may be taken by the time the server binds it; a server
    // that exits at once gets another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        server_ = Launch({binDir + "/postgres", "-D", data, "-p", std::to_string(port_), "-c",
                          "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + sockets, "-c",
                          "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                          "max_connections=40", "-c", "shared_buffers=16MB"},
                         log, as);
        const std::string ping =
            "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres connect_timeout=5";
        for (int k = 0; k < 3000; ++k) {
            int status = 0;
            // A server that has exited is reaped here. Setting server_ to -1 leads to the next
            // attempt with a new port and keeps Stop from signalling a process that is gone.
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                break;
            }
            // PQping only asks whether the server accepts connections, so it needs no role or
            // password, and the catalogue role does not exist yet.
            const PGPing answer = PQping(ping.c_str());
            if (answer == PQPING_OK) {
                try {
                    AdminExec("postgres", std::string("CREATE ROLE ") + kCatalogueRole + " LOGIN PASSWORD '" +
                                              password_ + "'");
                } catch (const std::exception& e) {
                    *why = e.what();
                    // The server is still running at this point; it is stopped when Shared lets go
                    // of the unused cluster.
                    return false;
                }
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (server_ > 0) break;  // running but never answering: give up
    }
    *why = "the PostgreSQL server did not start:\n" + testkit::ReadFile(log);
    return false;
}

void PostgresTestCluster::Stop() {
    // Must come before the kill: a process id of -1 or 0 would address many processes instead of
    // one server.
    if (server_ <= 0) return;
    ::kill(server_, SIGINT);  // fast shutdown: sessions are ended, the data is written
    bool ended = false;
    // Up to 3000 waits of 10 ms, so about 30 seconds, before the harder signal is used.
    for (int k = 0; k < 3000 && !ended; ++k) {
        int status = 0;
        ended = ::waitpid(server_, &status, WNOHANG) == server_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(server_, SIGQUIT);  // immediate shutdown
        WaitFor(server_);
    }
    server_ = -1;
}

PostgresTestCluster::~PostgresTestCluster() {
    // The server goes first, as it still writes to the folder while it shuts down.
    Stop();
    dir_.reset();
}

std::string PostgresTestCluster::Uri(const std::string& database, bool withPassword) const {
    return std::string("postgresql://") + kCatalogueRole + (withPassword ? ":" + password_ : "") +
           "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

void PostgresTestCluster::AdminExec(const std::string& database, const std::string& sql) const {
    AdminRow(database, sql);
}

// Returns the first row's columns as text and leaves out further rows. No rows give an empty
// vector, and an SQL NULL reads as an empty string. Each call opens its own connection and throws
// when connecting or the statement fails.
std::vector<std::string> PostgresTestCluster::AdminRow(const std::string& database,
                                                       const std::string& sql) const {
    const std::string conninfo = std::string("postgresql://") + kAdminRole + ":" + adminPassword_ +
                                 "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string error;
    std::vector<std::string> row;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* r = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = PQresultErrorMessage(r);
        } else if (PQntuples(r) > 0) {
            for (int col = 0; col < PQnfields(r); ++col) row.emplace_back(PQgetvalue(r, 0, col));
        }
        PQclear(r);
    }
    // Needed after a failed connection as well. The throw waits until here so that neither the
    // result nor the connection leaks, and error is already a copy of libpq's text.
    PQfinish(conn);
    if (!error.empty()) throw std::runtime_error("fixture SQL failed: " + sql + ": " + error);
    return row;
}

std::string PostgresTestCluster::NewDatabase() {
    // The counter goes up before the name is used, so a failed creation does not lead to the same
    // name again.
    const std::string name = "catalogue_" + std::to_string(++databases_);
    AdminExec("postgres", "CREATE DATABASE " + name + " OWNER " + kCatalogueRole);
    return name;
}

}  // namespace lumoreco::testkit
