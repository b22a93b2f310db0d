#include "core/DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "core/Logger.h"

namespace {

// The top of the table stays for the rest of the program: at least this many descriptors...
constexpr int kMinKeptForTheRest = 64;
// ...or this share of the table when the limit is high.
constexpr int kKeptShareDivisor = 8;
// What a port of each kind keeps for itself while another port is flooded: a few browsers with six
// connections each and the page's polls; the few programs that fetch the Vadez-E table; the
// receivers of a feed input; the clients of a feed output.
constexpr int kWebReserve = 64;
constexpr int kVadezEReserve = 16;
constexpr int kFeedInputReserve = 64;
constexpr int kFeedOutputReserve = 64;
// Together the reserves take at most this share of the ports' capacity; the rest is shared.
constexpr int kReservedShareDivisor = 2;
// Connections let in beyond the capacity while the port that holds most of the shared part makes
// room on its own thread; they sit in the top of the table meanwhile, which easily holds them.
constexpr int kMaxBorrowed = 8;
// The common default, taken should the limit not be readable.
constexpr int kUsualLimit = 1024;

int keptForTheRest(int limit) {
    return std::min(std::max(kMinKeptForTheRest, limit / kKeptShareDivisor), limit / 2);
}

int nominalReserve(DescriptorBudget::Kind kind) {
    switch (kind) {
        case DescriptorBudget::Kind::Web:
            return kWebReserve;
        case DescriptorBudget::Kind::VadezE:
            return kVadezEReserve;
        case DescriptorBudget::Kind::FeedInput:
            return kFeedInputReserve;
        case DescriptorBudget::Kind::FeedOutput:
            return kFeedOutputReserve;
    }
    return 0;
}

// A feed output's clients only read: nothing tells a flood from real clients, so none gives way.
bool givesWay(DescriptorBudget::Kind kind) {
    return kind != DescriptorBudget::Kind::FeedOutput;
}

}  // namespace

DescriptorBudget::DescriptorBudget(int limit)
    : limitFigure(std::max(limit, 0)),
      capacityFigure(limitFigure - keptForTheRest(limitFigure)),
      maxBorrowed(std::min(kMaxBorrowed, keptForTheRest(limitFigure) / 4)) {}

int DescriptorBudget::addPort(Kind kind, std::function<void()> askToMakeRoom) {
    std::lock_guard<std::mutex> guard(mutex);
    Port port;
    port.kind = kind;
    port.askToMakeRoom = std::move(askToMakeRoom);
    ports.push_back(std::move(port));
    shareOutReserves();
    return static_cast<int>(ports.size()) - 1;
}

void DescriptorBudget::shareOutReserves() {
    long wanted = 0;
    for (const Port& port : ports) wanted += nominalReserve(port.kind);
    const long room = capacityFigure / kReservedShareDivisor;
    for (Port& port : ports) {
        const long nominal = nominalReserve(port.kind);
        port.reserve = static_cast<int>(wanted <= room ? nominal : std::max(1L, nominal * room / wanted));
    }
}

int DescriptorBudget::sharedRoom() const {
    int reserved = 0;
    for (const Port& port : ports) reserved += port.reserve;
    return std::max(0, capacityFigure - reserved);
}

int DescriptorBudget::sharedInUse() const {
    int used = 0;
    for (const Port& port : ports) used += std::max(0, port.held - port.reserve);
    return used;
}

int DescriptorBudget::largestGiver(int asking) const {
    // What the asking port holds of the shared part: a port holding no more than that is not asked.
    int most = ports[asking].held - ports[asking].reserve;
    int giver = -1;
    for (int id = 0; id < static_cast<int>(ports.size()); ++id) {
        const Port& port = ports[id];
        if (id == asking || !givesWay(port.kind)) continue;
        // Room already asked for is as good as given.
        const int holds = port.held - port.reserve - port.roomRequests;
        if (holds > most) {
            most = holds;
            giver = id;
        }
    }
    return giver;
}

bool DescriptorBudget::take(int id) {
    std::function<void()> ask;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Port& port = ports[id];
        if (port.held < port.reserve || sharedInUse() < sharedRoom()) {
            ++port.held;
            return true;
        }
        const int giver = largestGiver(id);
        if (giver < 0 || sharedInUse() >= sharedRoom() + maxBorrowed) return false;
        ++port.held;
        ++ports[giver].roomRequests;
        ask = ports[giver].askToMakeRoom;
    }
    if (ask) ask();
    return true;
}

void DescriptorBudget::release(int id) {
    std::lock_guard<std::mutex> guard(mutex);
    Port& port = ports[id];
    if (port.held > 0) --port.held;
}

int DescriptorBudget::takeRoomRequests(int id) {
    std::lock_guard<std::mutex> guard(mutex);
    return std::exchange(ports[id].roomRequests, 0);
}

int DescriptorBudget::reserveOf(int id) const {
    std::lock_guard<std::mutex> guard(mutex);
    return ports[id].reserve;
}

int DescriptorBudget::heldBy(int id) const {
    std::lock_guard<std::mutex> guard(mutex);
    return ports[id].held;
}

int DescriptorBudget::sharedPart() const {
    std::lock_guard<std::mutex> guard(mutex);
    return sharedRoom();
}

std::string DescriptorBudget::describe() const {
    return "Descriptor limit " + std::to_string(limitFigure) + ": " + std::to_string(capacityFigure) +
           " for the connections of the listening ports, " + std::to_string(limitFigure - capacityFigure) +
           " kept for the rest of the program";
}

DescriptorSlot::DescriptorSlot(std::shared_ptr<DescriptorBudget> budget, int port)
    : budget(std::move(budget)), port(port) {}

DescriptorSlot::DescriptorSlot(DescriptorSlot&& other) noexcept
    : budget(std::move(other.budget)), port(other.port) {
    other.budget.reset();
}

DescriptorSlot& DescriptorSlot::operator=(DescriptorSlot&& other) noexcept {
    if (this != &other) {
        release();
        budget = std::move(other.budget);
        port = other.port;
        other.budget.reset();
    }
    return *this;
}

void DescriptorSlot::release() {
    if (budget == nullptr) return;
    budget->release(port);
    budget.reset();
}

int raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kUsualLimit;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A hard limit beyond what the kernel allows is refused: the soft one stays.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX ? INT_MAX
                                                                       : static_cast<int>(limit.rlim_cur);
}

std::shared_ptr<DescriptorBudget> startDescriptorBudget() {
    auto budget = std::make_shared<DescriptorBudget>(raiseDescriptorLimit());
    Logger::info(budget->describe());
    return budget;
}
