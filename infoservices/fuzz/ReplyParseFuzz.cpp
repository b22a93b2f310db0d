// A reply from an outside service, as the client takes it apart: status line, header lines,
// the body decoded by its Content-Encoding, then read as JSON as the proxy does.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/JsonInput.h"
#include "infoservices/client/ContentDecoding.h"
#include "infoservices/client/HttpHeaders.h"
#include "infoservices/client/HttpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t kMaxDecoded = 1 << 20;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const HttpStatusLine status = parseStatusLine(reply);
    if (status.valid && status.version.compare(0, 5, "HTTP/") != 0) __builtin_trap();
    const std::size_t headLength = replyHeadLength(reply.data(), reply.size());
    if (headLength > reply.size()) __builtin_trap();
    HttpHeaders headers;
    parseHeaderLines(reply.substr(0, headLength), headers);
    const std::string* encoding = headers.find("Content-Encoding");
    std::string body = reply.substr(headLength);
    std::string decoded;
    const ContentDecodeResult result = decodeContent(encoding ? *encoding : "", body, decoded, kMaxDecoded);
    if (result == ContentDecodeResult::Ok && decoded.size() > kMaxDecoded) __builtin_trap();
    // As the client decodes: in place, to the same result.
    std::string inPlace = body;
    if (decodeContent(encoding ? *encoding : "", inPlace, kMaxDecoded) != result) __builtin_trap();
    if (result == ContentDecodeResult::Ok && inPlace != decoded) __builtin_trap();
    // The same body also as each coding, so the decoders see every input.
    decodeContent("gzip", body, decoded, kMaxDecoded);
    decodeContent("deflate", body, decoded, kMaxDecoded);
    try {
        boost::property_tree::ptree tree;
        jsoninput::readJson(body, tree);
    } catch (const boost::property_tree::json_parser_error&) {
    }
    return 0;
}
