#include "jsonserver/RetiredReply.h"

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

void release(Held& held) {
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
