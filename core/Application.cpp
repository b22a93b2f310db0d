#include "core/Application.h"

#include "core/Logger.h"

Application::Application()
    : ioService(std::make_shared<boost::asio::io_service>()), configuration(std::make_unique<Configuration>()) {
    signals = std::make_unique<boost::asio::signal_set>(*ioService);
    signals->add(SIGINT);
    signals->add(SIGTERM);
}

Application::~Application() { teardown(); }

void Application::createServers() {}

void Application::createWebServer() {}

int Application::run() {
    signals->async_wait([this](const boost::system::error_code&, int) { stop(); });
    running = true;
    ioService->run();
    stop();
    return 0;
}

void Application::stop() {
    if (!running) return;
    running = false;
    boost::system::error_code ignored;
    signals->cancel(ignored);
}

void Application::teardown() {
    signals.reset();
    configuration.reset();
}
