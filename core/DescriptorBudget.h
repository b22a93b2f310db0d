#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The descriptors of the process as the listening ports share them. The top of the table stays for
// the rest of the program (log file, database, outside services, connecting inputs and outputs,
// serial ports, wake-up pairs); the listening ports draw their connections from the rest. Each port
// keeps a reserve of its own that no other port can take, and the remainder is shared: a port beyond
// its reserve takes from the shared part while it lasts. When it is gone, the port that holds most of
// it makes room: a new connection of that port takes the place of one of its own unfinished ones,
// and a port that holds less is let in at once while the holder closes one of its unfinished
// connections on its own thread. So no port, however it is flooded, takes what the others need.
//
// Ports live on different threads (the feed ports on the main thread, each web server core on its
// own); accepting and closing take the budget's lock, nothing per frame or request does.
class DescriptorBudget {
  public:
    enum class Kind { FeedInput, FeedOutput, Web, VadezE };

    // `limit`: the process's descriptor limit.
    explicit DescriptorBudget(int limit);
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    // Adds a listening port and returns its id; the reserves are shared out again. `askToMakeRoom`
    // is called on another port's thread when this one must close an unfinished connection for it:
    // it only wakes this port's own thread, which then calls takeRoomRequests(). A port whose
    // connections never give way (feed outputs) is never asked.
    int addPort(Kind kind, std::function<void()> askToMakeRoom = {});

    // One more connection for the port: true when it is counted. False when the port must make room
    // among its own connections (its new connection takes the place of one of them) or refuse it.
    bool take(int port);
    // A connection of the port has closed.
    void release(int port);
    // How many of its unfinished connections other ports have asked the port to close since it last
    // looked.
    int takeRoomRequests(int port);

    int limit() const { return limitFigure; }
    // What the listening ports share, reserves included.
    int capacity() const { return capacityFigure; }
    int reserveOf(int port) const;
    int heldBy(int port) const;
    // The part of the capacity outside every reserve.
    int sharedPart() const;
    // One line for the log: the limit and how it is shared out.
    std::string describe() const;

  private:
    struct Port {
        Kind kind;
        int reserve = 0;
        int held = 0;
        int roomRequests = 0;
        std::function<void()> askToMakeRoom;
    };

    void shareOutReserves();
    int sharedRoom() const;
    int sharedInUse() const;
    // The port other than `asking` that holds most of the shared part and may be asked for room, or -1.
    int largestGiver(int asking) const;

    const int limitFigure;
    const int capacityFigure;
    const int maxBorrowed;
    mutable std::mutex mutex;
    std::vector<Port> ports;
};

// One connection's place in a budget: given back when the connection closes, or handed on to the
// connection that takes its place.
class DescriptorSlot {
  public:
    DescriptorSlot() = default;
    DescriptorSlot(std::shared_ptr<DescriptorBudget> budget, int port);
    ~DescriptorSlot() { release(); }
    DescriptorSlot(DescriptorSlot&& other) noexcept;
    DescriptorSlot& operator=(DescriptorSlot&& other) noexcept;
    DescriptorSlot(const DescriptorSlot&) = delete;
    DescriptorSlot& operator=(const DescriptorSlot&) = delete;

    void release();
    bool held() const { return budget != nullptr; }

  private:
    std::shared_ptr<DescriptorBudget> budget;
    int port = -1;
};

// Raises the soft descriptor limit to the hard one, as servers commonly do, and returns the soft
// limit now in force (what it was when it cannot be raised).
int raiseDescriptorLimit();

// The budget of this process: the limit raised, the figures logged once.
std::shared_ptr<DescriptorBudget> startDescriptorBudget();
