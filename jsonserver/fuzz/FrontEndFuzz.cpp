// Feeds arbitrary bytes through the web server core into the HttpServer front end without
// sockets: credentials, embedded paths, served-directory names, conditional headers and the
// JSON envelope. The served directory does not exist, so nothing outside is read.

#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/BaseCommand.h"
#include "jsonserver/core/WebServer.h"
#include "jsonserver/embedded/EmbeddedFiles.h"
#include "jsonserver/tests/support/DetachedConnection.h"

namespace {

class FuzzCommand : public BaseCommand {
  public:
    FuzzCommand() = default;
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
    SocketConnection* connection = acceptDetachedConnection(server, HttpServer::onEvent, &front);
    // The second byte picks the piece size, as the network would split the stream.
    feedInPieces(connection, data + 2, size - 2, 1 + data[1] % 64);
    destroySocketConnection(connection);
    front.stop();
    return 0;
}
