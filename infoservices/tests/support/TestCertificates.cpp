/*
 * Makes a throwaway certificate authority and its server certificates with OpenSSL while tests
 * run, handing them out as PEM text. TestCa's constructor builds a self-signed P-256 CA
 * certificate, and issue builds a new key and a certificate signed by that CA. Both go through the
 * same helpers, and check turns any failed OpenSSL step into a std::runtime_error. Keys owns the
 * CA's key and certificate and frees them. Serial numbers come from one process-wide atomic
 * counter, so every certificate gets a distinct serial.
 */
#include "infoservices/tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace standin {

namespace {

// Backdating notBefore by an hour keeps a new certificate valid for a peer whose clock runs
// somewhat behind; notAfter is a day from now.
constexpr long kValidBeforeSeconds = 3600;
constexpr long kValidForSeconds = 86400;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The caller owns the returned key and must release it with EVP_PKEY_free.
EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

// The issuer certificate lets extensions such as "keyid:always" read the issuer's subject key
// identifier; for the self-signed CA, issuer and certificate are the same object. X509_add_ext
// keeps its own copy, so the extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Version value 2 is X.509 v3, since the field counts from zero. Only the subject CN is set here;
// the issuer name, the extensions and the signature are left to the caller.
X509* newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    X509* certificate = X509_new();
    check(certificate != nullptr, "certificate");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -kValidBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), kValidForSeconds);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

// Writes PEM into a memory BIO and copies the text out before the BIO is freed.
std::string certificateText(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::string keyText(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher given, the private key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// Atomic so that parallel tests never share a serial; because of the pre-increment the first value
// handed out is 1001.
long nextSerial() {
    static std::atomic<long> serial{1000};
    return ++serial;
}

}  // namespace

// If the TestCa constructor throws after keys is set, the unique_ptr member is still destroyed,
// and X509_free and EVP_PKEY_free accept the null fields that remain.
struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Keys() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// Self-signed: the issuer name is its own subject, its extensions take itself as issuer, and it is
// signed with its own key.
TestCa::TestCa(const std::string& name) : keys(new Keys) {
    keys->key = newKey();
    keys->certificate = newCertificate(keys->key, name, nextSerial());
    X509_set_issuer_name(keys->certificate, X509_get_subject_name(keys->certificate));
    addExtension(keys->certificate, keys->certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(keys->certificate, keys->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(keys->certificate, keys->certificate, NID_subject_key_identifier, "hash");
    check(X509_sign(keys->certificate, keys->key, EVP_sha256()) > 0, "sign CA");
}

TestCa::~TestCa() = default;

std::string TestCa::certificatePem() const {
    return certificateText(keys->certificate);
}

TlsIdentity TestCa::issue(const std::vector<std::string>& dnsNames) const {
    EVP_PKEY* key = newKey();
    X509* certificate = newCertificate(key, dnsNames.empty() ? "localhost" : dnsNames.front(), nextSerial());
    X509_set_issuer_name(certificate, X509_get_subject_name(keys->certificate));
    std::string altNames = "IP:127.0.0.1";
    for (const auto& name : dnsNames) altNames += ",DNS:" + name;
    addExtension(certificate, keys->certificate, NID_subject_alt_name, altNames);
    addExtension(certificate, keys->certificate, NID_basic_constraints, "CA:FALSE");
    addExtension(certificate, keys->certificate, NID_ext_key_usage, "serverAuth");
    addExtension(certificate, keys->certificate, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(certificate, keys->key, EVP_sha256()) > 0, "sign server");
    TlsIdentity identity{certificateText(certificate), keyText(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

// The process id plus a per-process counter give each call and each concurrent test process its
// own file name.
std::string TestCa::writeCertificateFile(const std::string& directory) const {
    static std::atomic<int> counter{0};
    const std::string path =
        directory + "/skyloom-test-ca-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".pem";
    std::ofstream(path) << certificatePem();
    return path;
}

}  // namespace standin
