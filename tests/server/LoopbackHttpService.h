// The HTTP service on 127.0.0.1 at a port of the system's choosing, over a catalogue of one song
// "A" (signature 0x100, 0x200), served by a thread of the test and stopped at the end.
#ifndef LUMORECO_TESTS_SERVER_LOOPBACK_HTTP_SERVICE_H
#define LUMORECO_TESTS_SERVER_LOOPBACK_HTTP_SERVICE_H

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "http/HttpService.h"
#include "service/RecognitionService.h"
#include "service/RequestLog.h"

namespace lumoreco::testkit {

class LoopbackHttpServiceTest : public ::testing::Test {
protected:
    void StartService(const server::HttpSettings& http, const server::ServiceSettings& service = {}) {
        store_ = server::OpenCatalogue(dir_.File("c.db"), server::OpenMode::CreateIfMissing);
        store_->PutSong(MakeSong("/m/A", "A", 0x100, 0x200, WalkFingerprint(1, 900)), &id_);
        recognition_ = std::make_unique<server::RecognitionService>(*store_, service);
        service_ = std::make_unique<server::HttpService>(*recognition_, http, *log_);
        std::string error;
        port_ = service_->Bind(&error);
        ASSERT_GT(port_, 0) << error;
        runner_ = std::thread([this] { service_->Run(); });
    }

    // Stops the service and waits for it; its log is whole then.
    void StopService() {
        if (service_) service_->Stop();
        if (runner_.joinable()) runner_.join();
    }

    void TearDown() override { StopService(); }

    TempFolder dir_;
    std::ostringstream logText_;
    std::unique_ptr<server::RequestLog> log_ = std::make_unique<server::RequestLog>(logText_);
    std::unique_ptr<server::CatalogueStore> store_;
    std::unique_ptr<server::RecognitionService> recognition_;
    std::unique_ptr<server::HttpService> service_;
    std::thread runner_;
    uint32_t id_ = 0;  // the song's
    int port_ = -1;
};

}  // namespace lumoreco::testkit

#endif
