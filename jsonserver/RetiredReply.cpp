#include "jsonserver/RetiredReply.h"

#include <algorithm>
#include <vector>

#include "jsonserver/ReplyWorkers.h"

namespace retiredreply {
namespace {

struct Held {
    boost::property_tree::ptree tree;
    bool held = false;
    int stepsSince = 0;
};

Held& heldHere() {
    thread_local Held held;
    return held;
}

using boost::property_tree::ptree;

constexpr std::size_t kParallelFreeFrom = 1024;  // members of one node, as a full copy's aircraft
constexpr std::size_t kFreedPerTask = 64;

// The members of large nodes near the root (the aircraft of a full copy) are taken out and
// freed on the reply workers, which built most of them.
void freeLargeNodes(ptree& node, int depth) {
    if (node.size() >= kParallelFreeFrom && ReplyWorkers::shared().threads() > 1) {
        std::vector<ptree> members(node.size());
        std::size_t i = 0;
        for (auto& child : node) members[i++].swap(child.second);
        ReplyWorkers::shared().run((members.size() + kFreedPerTask - 1) / kFreedPerTask, [&members](std::size_t t) {
            const std::size_t end = std::min(members.size(), (t + 1) * kFreedPerTask);
            for (std::size_t m = t * kFreedPerTask; m < end; ++m) members[m].clear();
        });
        return;
    }
    if (depth == 0) return;
    for (auto& child : node) freeLargeNodes(child.second, depth - 1);
}

void release(Held& held) {
    freeLargeNodes(held.tree, 2);
    held.tree.clear();
    held.tree.data().clear();
    held.held = false;
}

}  // namespace

void retire(boost::property_tree::ptree& tree) {
    Held& held = heldHere();
    if (held.held) release(held);
    held.tree.swap(tree);
    held.held = true;
    held.stepsSince = 0;
}

void afterStep() {
    Held& held = heldHere();
    if (held.held && ++held.stepsSince >= 2) release(held);
}

bool holding() {
    return heldHere().held;
}

}  // namespace retiredreply
