// The shared PostgreSQL cluster for a test: fails the test when there are no server binaries
// (naming the package) or the cluster would not start.
#ifndef LUMORECO_TESTS_SERVER_NEED_CLUSTER_H
#define LUMORECO_TESTS_SERVER_NEED_CLUSTER_H

#include <gtest/gtest.h>

#include <string>

#include "PostgresTestCluster.h"

#define LUMORECO_NEED_CLUSTER(cluster)                                      \
    do {                                                                    \
        std::string why;                                                    \
        (cluster) = ::lumoreco::testkit::PostgresTestCluster::Shared(&why); \
        ASSERT_NE((cluster), nullptr) << why;                               \
    } while (0)

#endif
