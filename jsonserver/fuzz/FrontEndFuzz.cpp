// Feeds arbitrary bytes through the web server core into the HttpServer front end without
// sockets: credentials, embedded paths, served-directory names, conditional headers and the
// JSON envelope. The served directory does not exist, so nothing outside is read.

#include <netinet/in.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/BaseCommand.h"
#include "jsonserver/core/WebServer.h"
#include "jsonserver/embedded/EmbeddedFiles.h"

namespace {

class FuzzCommand : public BaseCommand {
  public:
    FuzzCommand() : BaseCommand(nullptr) {}
    void execute(const boost::property_tree::ptree& request, boost::property_tree::ptree& reply) override {
        reply.put_child("data", request.get_child("data", boost::property_tree::ptree()));
    }
    const std::string& name() const override {
        static const std::string kName = "echo";
        return kName;
    }
    bool isAsync() const override { return false; }
};

const EmbeddedFileTable kFiles = {{"index.html", "<html/>"}, {"js/app.js", "1;"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string credentials;
    (void)decodeBase64(std::string(reinterpret_cast<const char*>(data), size), credentials);

    HttpServer front;
    front.embeddedFiles = &kFiles;
    front.startTime = 1500000000;
    front.addMapping("/img/silhouettes", "/nonexistent-skyloom-fuzz/sil", true);
    front.addMapping("/img/aircrafts", "/nonexistent-skyloom-fuzz/pic", false);
    front.addCommand(boost::make_shared<FuzzCommand>());
    if (data[0] & 1) front.basicAuth = "user:pass";

    WebServer server{};
    server.userData = &front;
    server.listeningSocket = -1;
    server.wakeConnectEnd = -1;
    server.wakeAcceptEnd = -1;
    server.socketHandler = handleConnectionEvent;
    server.requestHandler = HttpServer::onEvent;
    auto* connection = static_cast<SocketConnection*>(std::calloc(1, sizeof(SocketConnection)));
    connection->server = &server;
    connection->socket = -1;
    connection->flags = kFlagAccepted;
    server.connections = connection;
    server.connectionCount = 1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    handleConnectionEvent(connection, kSocketAccepted, &peer);

    // The second byte picks the piece size, as the network would split the stream.
    const size_t piece = 1 + data[1] % 64;
    time_t now = 0;
    for (size_t offset = 2; offset < size && !(connection->flags & kFlagCloseNow); offset += piece) {
        int n = static_cast<int>(std::min(piece, size - offset));
        if (byteBufferAppend(&connection->received, data + offset, n) != n) break;
        handleConnectionEvent(connection, kSocketReceived, &n);
        handleConnectionEvent(connection, kSocketPoll, &now);
        byteBufferConsume(&connection->toSend, connection->toSend.length);  // as if sent
    }
    destroySocketConnection(connection);
    front.stop();
    return 0;
}
