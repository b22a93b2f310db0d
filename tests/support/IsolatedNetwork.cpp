/*
 * Puts the process into new network and mount namespaces, writes a hosts file and bind-mounts it
 * over /etc/hosts, then brings loopback up, in that order. A step that fails returns its name with
 * errno's text.
 */
#include "support/IsolatedNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

std::string failure(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

bool bringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // SIOCSIFFLAGS replaces all the flags, so they are read first and the UP and RUNNING bits are
    // added to them.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::string isolateNetwork(const std::vector<std::string>& hostNames) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return failure("unshare");
    // Mounts made here stay in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("private mounts");
    // The pid keeps test processes that run at the same time from sharing one file name.
    const std::string hosts = "/tmp/skyloom-hosts-" + std::to_string(getpid());
    {
        // The stream closes at the end of the block, so the file is complete before it is mounted.
        std::ofstream file(hosts);
        file << "127.0.0.1 localhost\n";
        for (const auto& name : hostNames) file << "127.0.0.1 " << name << "\n";
    }
    const bool mounted = mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    // The message is taken before unlink, which could change errno.
    const std::string why = mounted ? "" : failure("hosts file");
    unlink(hosts.c_str());  // the bind mount keeps the file alive
    if (!mounted) return why;
    if (!bringLoopbackUp()) return failure("loopback");
    return "";
}

}  // namespace testsupport
