/*
 * Tracks running clients by weak reference under a mutex, keyed by an entry number that starts at
 * 1, so 0 can mean refused. HttpClient's begin and stop call add and remove. stopAll closes the
 * registry, gathers the clients still alive and cancels each one outside the lock. shutdown,
 * called by the I/O context when it shuts down, closes the registry and drops its entries.
 */
#include "infoservices/client/HttpClientRegistry.h"

#include <vector>

#include "infoservices/client/HttpClient.h"

boost::asio::execution_context::id HttpClientRegistry::id;

HttpClientRegistry::HttpClientRegistry(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context) {}

std::uint64_t HttpClientRegistry::add(const std::shared_ptr<HttpClient>& client) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return 0;
    const std::uint64_t entry = nextEntry++;
    clients[entry] = client;
    return entry;
}

void HttpClientRegistry::remove(std::uint64_t entry) {
    std::lock_guard<std::mutex> lock(mutex);
    clients.erase(entry);
}

void HttpClientRegistry::stopAll() {
    std::vector<std::shared_ptr<HttpClient>> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        for (const auto& entry : clients) {
            // A client already destroyed leaves an expired entry, which is skipped here.
            if (auto client = entry.second.lock()) running.push_back(client);
        }
    }
    // Outside the lock: a client's stop removes its own entry.
    for (const auto& client : running) client->cancel(kStoppedAtShutdown);
}

std::size_t HttpClientRegistry::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return clients.size();
}

void HttpClientRegistry::shutdown() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    clients.clear();
}

void stopHttpClients(boost::asio::io_context& ioService) {
    boost::asio::use_service<HttpClientRegistry>(ioService).stopAll();
}
