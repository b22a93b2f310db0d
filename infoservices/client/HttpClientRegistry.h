#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class HttpClient;

// The clients of one I/O service that are running a request, so that shutdown can stop them
// all: a stalled outside server then holds neither the I/O loop nor a socket. Attached to the
// I/O service as one of its services.
class HttpClientRegistry : public boost::asio::execution_context::service {
  public:
    static boost::asio::execution_context::id id;

    explicit HttpClientRegistry(boost::asio::io_context& context);

    // Returns the client's entry, or 0 once the registry has been closed by stopAll.
    std::uint64_t add(const std::shared_ptr<HttpClient>& client);
    void remove(std::uint64_t entry);
    // Stops every running client and refuses new ones from now on.
    void stopAll();
    std::size_t size() const;

  private:
    void shutdown() override;

    mutable std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<HttpClient>> clients;
    std::uint64_t nextEntry = 1;
    bool closed = false;
};

// Stops every outside-service client still running on the I/O service (shutdown).
void stopHttpClients(boost::asio::io_context& ioService);
