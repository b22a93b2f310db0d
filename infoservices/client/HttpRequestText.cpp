/*
 * Builds the text of HTTP/1.0 GET and POST requests from fixed fields, followed by the caller's
 * extra fields in the map's name order. GET also sends Connection: close. A Basic authorization
 * value is made by Base64-encoding "user:password".
 */
#include "infoservices/client/HttpRequestText.h"

#include "infoservices/client/HttpHeaders.h"

namespace {

std::string extraFields(const HttpHeaders& extra) {
    std::string text;
    // Names and values are written as given, and each field ends in CRLF.
    for (const auto& field : extra.fields) text += field.first + ": " + field.second + "\r\n";
    return text;
}

std::string base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each three bytes become four characters; for example, "Man" gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", and two give three characters and "=". For
    // example, "a:" gives "YTo=".
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string buildGetRequest(const std::string& path, const std::string& host, const HttpHeaders& extra) {
    return "GET " + path + " HTTP/1.0\r\n" + "Host: " + host + "\r\n" + "Accept: */*\r\n" +
           "Accept-Encoding: gzip;q=0,deflate;q=0\r\n" + extraFields(extra) + "Connection: close\r\n\r\n";
}

std::string buildPostRequest(const std::string& path, const std::string& host, const HttpHeaders& extra,
                             const std::string& body) {
    // Content-Length is the body's byte count, and the body follows the empty line directly.
    return "POST " + path + " HTTP/1.0\r\n" + "Host: " + host + "\r\n" +
           "Accept: application/json,text/plain\r\n" + "Accept-Encoding: gzip,deflate\r\n" +
           "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraFields(extra) + "\r\n" + body;
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
    return "Basic " + base64(user + ":" + password);
}
