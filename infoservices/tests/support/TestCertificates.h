#pragma once

#include <memory>
#include <string>
#include <vector>

namespace standin {

// A server's certificate chain and key, PEM.
struct TlsIdentity {
    std::string certificatePem;
    std::string keyPem;
};

// A certificate authority made at test time (P-256 keys, valid from an hour ago for a day).
class TestCa {
  public:
    explicit TestCa(const std::string& name);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    std::string certificatePem() const;
    // A server certificate for these DNS names and 127.0.0.1, signed by this CA.
    TlsIdentity issue(const std::vector<std::string>& dnsNames) const;
    // Writes the CA certificate to a new file and returns its path (for SSL_CERT_FILE).
    std::string writeCertificateFile(const std::string& directory) const;

  private:
    struct Keys;
    std::unique_ptr<Keys> keys;
};

}  // namespace standin
